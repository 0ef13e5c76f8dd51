// Folders, files and error texts on Windows.
#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

#include <cwchar>

#include "common/app_identity.h"
#include "platform/platform.h"
#include "platform/windows/wide_text.h"

namespace cn::platform {

namespace {

cn::Error os_error(DWORD code) { return cn::Error{os_error_text(static_cast<int>(code))}; }

// A return value equal to the buffer size means the path was cut off. A path of 300 characters
// fills the first 260, the buffer doubles to 520, and the second call returns 300. Empty when the
// system call fails.
std::wstring module_path() {
    std::wstring buffer(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
        if (n == 0) return {};
        if (n < buffer.size()) {
            buffer.resize(n);
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

bool is_folder(const std::filesystem::path& path) {
    DWORD attributes = GetFileAttributesW(path.c_str());
    // INVALID_FILE_ATTRIBUTES has every bit set, the directory bit included, so without the first
    // test a missing path would pass as a folder.
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// Like mkdir -p: the first CreateDirectoryW that fails for a reason other
// than the folder already being there gives the error.
DWORD make_folders(const std::filesystem::path& folder) {
    // Ends the recursion: a root or an empty path has nothing to create.
    if (folder.empty() || folder == folder.root_path()) return 0;
    if (CreateDirectoryW(folder.c_str(), nullptr)) return 0;
    DWORD code = GetLastError();
    // Only a missing parent is worth a second try. For a\b\c where just a exists, creating c
    // fails, the recursive call makes a\b, and c is then tried again.
    if (code == ERROR_PATH_NOT_FOUND && folder.has_parent_path() && folder.parent_path() != folder) {
        if (DWORD parent = make_folders(folder.parent_path()); parent != 0) return parent;
        if (CreateDirectoryW(folder.c_str(), nullptr)) return 0;
        code = GetLastError();
    }
    // Decided by what is there now, not by the error code: a folder that existed before, or that
    // another process made meanwhile, is a success, while a file of that name still returns the
    // error.
    if (is_folder(folder)) return 0;
    return code;
}

}  // namespace

std::filesystem::path data_folder() {
    std::filesystem::path base;
    PWSTR roaming = nullptr;
    if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_RoamingAppData, KF_FLAG_DEFAULT, nullptr, &roaming)))
        base = roaming;
    // The buffer is to be freed whether or not the call succeeded; null is accepted. `base`
    // already holds its own copy.
    CoTaskMemFree(roaming);
    // Taken as impossible; %APPDATA% names the same folder.
    if (base.empty()) {
        if (const wchar_t* appdata = _wgetenv(L"APPDATA")) base = appdata;
    }
    return base / cn::app::kIdentifier;
}

std::filesystem::path executable_folder() {
    std::filesystem::path exe = module_path();
    if (exe.empty()) return std::filesystem::current_path();
    return exe.parent_path();
}

std::string os_error_text(int code) {
    LPWSTR buffer = nullptr;
    // With ALLOCATE_BUFFER the system allocates the text and stores its address in `buffer`, hence
    // the cast of a pointer to a pointer. IGNORE_INSERTS leaves placeholders such as %1 alone, as
    // no arguments are passed for them.
    DWORD n = FormatMessageW(FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS,
                             nullptr, static_cast<DWORD>(code), 0, reinterpret_cast<LPWSTR>(&buffer), 0, nullptr);
    std::string message;
    if (n > 0 && buffer) {
        std::wstring_view text(buffer, n);
        // The system's messages end with "\r\n".
        while (!text.empty() && std::iswspace(text.back())) text.remove_suffix(1);
        message = win::narrow(text);
    } else {
        message = "OS Error " + std::to_string(code) + " (FormatMessageW() returned error " +
                  std::to_string(GetLastError()) + ")";
    }
    // Memory from FormatMessageW belongs to LocalFree, which does nothing for null. An English
    // system turns code 5 into "Access is denied. (os error 5)".
    LocalFree(buffer);
    return message + " (os error " + std::to_string(code) + ")";
}

// No security attributes are passed on the way down, so new folders take their access rights from
// their parent.
cn::Result<std::monostate> create_folders(const std::filesystem::path& folder) {
    if (DWORD code = make_folders(folder); code != 0) return os_error(code);
    return std::monostate{};
}

cn::Result<std::monostate> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
    // The roaming folder is the user's own already; what matters here is
    // that the file is never seen half written.
    std::filesystem::path temp = path;
    // The temporary file sits in the same folder so that the rename stays on one volume. Process
    // and thread id keep concurrent writers apart: "a.json" becomes "a.json.tmp-1200-3400" for
    // process 1200, thread 3400.
    temp += L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(GetCurrentThreadId());
    // Share mode 0 keeps others from opening the unfinished file; CREATE_ALWAYS overwrites one
    // left behind under the same name.
    HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return os_error(GetLastError());
    DWORD failed = 0;
    while (!bytes.empty() && failed == 0) {
        // WriteFile takes a 32-bit length, so larger content goes out in pieces of at most 1 GiB;
        // 2.5 GiB takes at least three writes.
        DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(file, bytes.data(), chunk, &written, nullptr))
            failed = GetLastError();
        else
            bytes.remove_prefix(written);
    }
    // The data must reach the disk before the rename, or a power loss could leave the final name
    // on incomplete content.
    if (failed == 0 && !FlushFileBuffers(file)) failed = GetLastError();
    // Must come before the move: the file was opened without delete sharing, so it cannot be
    // renamed while this handle is open.
    CloseHandle(file);
    if (failed == 0 &&
        !MoveFileExW(temp.c_str(), path.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH))
        failed = GetLastError();
    if (failed != 0) {
        // `path` still has its previous content here. The code to report was saved in `failed`, so
        // a failing delete does not change it.
        DeleteFileW(temp.c_str());
        return os_error(failed);
    }
    return std::monostate{};
}

// Owns the handle. WritableFile holds it through a unique_ptr, so moving the file moves only the
// pointer and the handle is closed once.
struct WritableFile::Impl {
    HANDLE file = INVALID_HANDLE_VALUE;
    ~Impl() {
        if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
    }
};

cn::Result<std::optional<std::string>> read_private_file(const std::filesystem::path& path, std::size_t limit) {
    // The roaming folder's ACL keeps other accounts out; a reparse point is
    // opened as itself and refused, as is anything but a file on disk.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) {
        DWORD code = GetLastError();
        // A missing parent folder counts as nothing there, just like a missing file.
        if (code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND) return std::optional<std::string>{};
        return os_error(code);
    }
    // Closes the handle on each of the returns below.
    struct Closer {
        HANDLE handle;
        ~Closer() { CloseHandle(handle); }
    } closer{file};
    // Asked of the open handle, not of the path, so the answers describe the very file that is
    // read, even if the name is replaced meanwhile.
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(file, &info)) return os_error(GetLastError());
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) return cn::Error{"a link, not a file"};
    if ((info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) || GetFileType(file) != FILE_TYPE_DISK)
        return cn::Error{"not a regular file"};
    const std::string too_large = "larger than " + std::to_string(limit) + " bytes";
    // The cast comes before the shift because shifting a 32-bit value by 32 is undefined. High 1
    // and low 0 give 4294967296.
    const unsigned long long size = (static_cast<unsigned long long>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
    if (size > limit) return cn::Error{too_large};
    std::string text;
    char buffer[4096];
    for (;;) {
        DWORD n = 0;
        if (!ReadFile(file, buffer, sizeof buffer, &n, nullptr)) return os_error(GetLastError());
        if (n == 0) break;
        // Checked again because other processes may write while the file is open. With a limit of
        // 5000, a file that grows from 4000 to 6000 bytes is refused once the total passes 5000;
        // exactly 5000 is accepted.
        if (text.size() + n > limit) return cn::Error{too_large};
        text.append(buffer, n);
    }
    return std::optional<std::string>{std::move(text)};
}

cn::Result<WritableFile> WritableFile::create(const std::filesystem::path& path) {
    // Not inheritable (no security attributes): a child must not keep it open.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (file == INVALID_HANDLE_VALUE) return os_error(GetLastError());
    auto impl = std::make_unique<Impl>();
    // From here Impl's destructor closes the handle.
    impl->file = file;
    return WritableFile(std::move(impl));
}

cn::Result<WritableFile> WritableFile::create_private(const std::filesystem::path& path) {
    // The roaming folder's ACL keeps other accounts out; a reparse point is
    // replaced as itself, never followed.
    HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (file == INVALID_HANDLE_VALUE) return os_error(GetLastError());
    auto impl = std::make_unique<Impl>();
    impl->file = file;
    return WritableFile(std::move(impl));
}

// Empty input succeeds without a write. After an error, the pieces already written stay in the
// file.
cn::Result<std::monostate> WritableFile::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        DWORD chunk = bytes.size() > 0x40000000 ? 0x40000000 : static_cast<DWORD>(bytes.size());
        DWORD written = 0;
        if (!WriteFile(impl_->file, bytes.data(), chunk, &written, nullptr)) return os_error(GetLastError());
        bytes.remove_prefix(written);
    }
    return std::monostate{};
}

// The move operations and the destructor are defined here because unique_ptr needs the complete
// Impl to delete it. A moved-from WritableFile has a null impl_, so write_all must not be called
// on it.
WritableFile::WritableFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WritableFile::WritableFile(WritableFile&&) noexcept = default;
WritableFile& WritableFile::operator=(WritableFile&&) noexcept = default;
WritableFile::~WritableFile() = default;

}  // namespace cn::platform
