// One running instance per user on Linux: an advisory lock on a file in the
// data folder. The kernel drops it with the last descriptor, so a killed
// instance leaves no lock behind.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

namespace cn::platform {

struct InstanceLock::Impl {
    int fd = -1;
    ~Impl() {
        if (fd >= 0) ::close(fd);
    }
};

cn::Result<std::optional<InstanceLock>> claim_instance_lock(const std::filesystem::path& folder) {
    if (auto made = create_folders(folder); !made) return cn::Error{made.error()};
    // Close-on-exec: the core must not carry our lock past its own start.
    int fd = ::open((folder / "instance.lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return cn::Error{os_error_text(errno)};
    auto impl = std::make_unique<InstanceLock::Impl>();
    impl->fd = fd;
    while (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        if (errno == EINTR) continue;
        if (errno == EWOULDBLOCK) return std::optional<InstanceLock>{};
        return cn::Error{os_error_text(errno)};
    }
    return std::optional<InstanceLock>{InstanceLock(std::move(impl))};
}

InstanceLock::InstanceLock(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InstanceLock::InstanceLock(InstanceLock&&) noexcept = default;
InstanceLock& InstanceLock::operator=(InstanceLock&&) noexcept = default;
InstanceLock::~InstanceLock() = default;

}  // namespace cn::platform
