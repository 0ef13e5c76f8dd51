// One running instance per user on Windows: a file in the data folder held
// open with no sharing. The system closes it when the process ends, so a
// killed instance leaves no lock behind.
#include <windows.h>

#include "platform/platform.h"

namespace cn::platform {

struct InstanceLock::Impl {
    HANDLE file = INVALID_HANDLE_VALUE;
    ~Impl() {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
};

cn::Result<std::optional<InstanceLock>> claim_instance_lock(const std::filesystem::path& folder) {
    if (auto made = create_folders(folder); !made) return cn::Error{made.error()};
    // Not inheritable (no security attributes): the core must not keep it open.
    HANDLE file = CreateFileW((folder / L"instance.lock").c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr,
                              OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        if (code == ERROR_SHARING_VIOLATION) return std::optional<InstanceLock>{};
        return cn::Error{os_error_text(static_cast<int>(code))};
    }
    auto impl = std::make_unique<InstanceLock::Impl>();
    impl->file = file;
    return std::optional<InstanceLock>{InstanceLock(std::move(impl))};
}

InstanceLock::InstanceLock(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InstanceLock::InstanceLock(InstanceLock&&) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&&) noexcept = default;
InstanceLock::~InstanceLock() = default;

}  // namespace cn::platform
