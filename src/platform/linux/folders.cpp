// Folders, files and error texts on Linux.
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "common/app_identity.h"
#include "platform/platform.h"

namespace cn::platform {

namespace {

// An empty $HOME counts as unset, and the root folder is the last resort.
std::filesystem::path home_folder() {
    if (const char* home = std::getenv("HOME"); home && *home) return home;
    // No $HOME (a bare service environment): the password database knows.
    struct passwd entry {};
    struct passwd* found = nullptr;
    char buffer[4096];
    // A missing account returns 0 with a null result, so both are checked. pw_dir points into the
    // local buffer and is copied into the returned path before that goes away.
    if (getpwuid_r(getuid(), &entry, buffer, sizeof buffer, &found) == 0 && found && found->pw_dir)
        return found->pw_dir;
    return "/";
}

cn::Error os_error(int code) { return cn::Error{os_error_text(code)}; }

// mkdir -p with private folders (what the XDG rules ask for folders they
// create), reporting the first mkdir that fails for a reason other than the
// folder already being there.
int make_folders(const std::filesystem::path& folder) {
    if (folder.empty()) return 0;
    if (::mkdir(folder.c_str(), 0700) == 0) return 0;
    int code = errno;
    // Only a missing parent is worth a retry. For /a/b/c with just /a present, the first mkdir
    // fails, the recursion makes /a/b, and c is tried again. Comparing with the parent stops the
    // recursion at the root.
    if (code == ENOENT && folder.has_parent_path() && folder.parent_path() != folder) {
        if (int parent = make_folders(folder.parent_path()); parent != 0) return parent;
        if (::mkdir(folder.c_str(), 0700) == 0) return 0;
        code = errno;
    }
    // Whatever mkdir said, an existing folder is a success, including one another process has just
    // made or a link to a folder. A plain file in its place gives mkdir's code, saved earlier
    // because stat may overwrite errno.
    struct stat st {};
    if (::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return 0;
    return code;
}

}  // namespace

// Only works out the path and creates nothing. Start at login takes this path's parent as the
// config folder, so exactly one component may follow the base.
std::filesystem::path data_folder() {
    std::filesystem::path base;
    // Relative values are invalid by the XDG rules and are ignored.
    if (const char* xdg = std::getenv("XDG_CONFIG_HOME"); xdg && xdg[0] == '/')
        base = xdg;
    else
        base = home_folder() / ".config";
    return base / cn::app::kIdentifier;
}

std::filesystem::path executable_folder() {
    std::error_code ec;
    // The kernel's link names the running program whatever the working directory or argv[0]; the
    // working directory serves only if it cannot be read.
    auto exe = std::filesystem::read_symlink("/proc/self/exe", ec);
    if (ec) return std::filesystem::current_path();
    return exe.parent_path();
}

std::string os_error_text(int code) {
    char buffer[256];
    // This is the GNU strerror_r, which may return a fixed string and leave the buffer untouched,
    // so the returned pointer is used. Code 2 reads "No such file or directory (os error 2)" in
    // the C locale.
    const char* message = strerror_r(code, buffer, sizeof buffer);
    return std::string(message) + " (os error " + std::to_string(code) + ")";
}

cn::Result<std::monostate> create_folders(const std::filesystem::path& folder) {
    if (int code = make_folders(folder); code != 0) return os_error(code);
    // A folder left by an earlier version may be open to everyone.
    struct stat st {};
    // 077 covers the group and other bits: 0755 leaves 055 and is tightened to 0700, while 0700
    // leaves 0 and is not touched.
    if (::stat(folder.c_str(), &st) == 0 && (st.st_mode & 077) != 0 && ::chmod(folder.c_str(), 0700) != 0)
        return os_error(errno);
    return std::monostate{};
}

// Writes a temporary file beside the target and renames it over, so a reader sees either the old
// contents or the new, never a part. Being in the same folder keeps the rename on one file system.
cn::Result<std::monostate> write_private_file(const std::filesystem::path& path, std::string_view bytes) {
    std::string temp = path.string() + ".XXXXXX";
    int fd = ::mkostemp(temp.data(), O_CLOEXEC);  // mode 0600 whatever the umask
    if (fd < 0) return os_error(errno);
    // The code is passed in because close and unlink may change errno.
    auto fail = [&](int code) {
        ::close(fd);
        ::unlink(temp.c_str());
        return os_error(code);
    };
    while (!bytes.empty()) {
        ssize_t n = ::write(fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return fail(errno);
        }
        // A write may take fewer bytes than asked: 4 of 10 leaves 6 for the next round.
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    // The data must reach the disk before the rename, or a crash could leave the final name on an
    // incomplete file.
    if (::fsync(fd) != 0) return fail(errno);
    // Linux releases the descriptor even when close reports an error, so fail, which would close
    // it again, is not used from here on.
    if (::close(fd) != 0) {
        int code = errno;
        ::unlink(temp.c_str());
        return os_error(code);
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        int code = errno;
        ::unlink(temp.c_str());
        return os_error(code);
    }
    // The rename itself reaches the disk with the folder's entry.
    auto folder = path.has_parent_path() ? path.parent_path() : std::filesystem::path(".");
    // Errors are ignored here, since the new file is already in place under its name.
    if (int dir = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); dir >= 0) {
        ::fsync(dir);
        ::close(dir);
    }
    return std::monostate{};
}

// A missing file is an empty optional, not an error; every other obstacle is an error. The checks
// run on the open descriptor, so they concern the very file that is then read, even if the path is
// replaced meanwhile.
cn::Result<std::optional<std::string>> read_private_file(const std::filesystem::path& path, std::size_t limit) {
    // O_NONBLOCK: a FIFO opens at once and is then refused for what it is.
    int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) {
        int code = errno;
        if (code == ENOENT) return std::optional<std::string>{};
        if (code == ELOOP) return cn::Error{"a symbolic link, not a file"};
        return os_error(code);
    }
    struct Closer {
        int fd;
        ~Closer() { ::close(fd); }
    } closer{fd};
    struct stat st {};
    if (::fstat(fd, &st) != 0) return os_error(errno);
    if (!S_ISREG(st.st_mode)) return cn::Error{"not a regular file"};
    if (st.st_uid != ::geteuid()) return cn::Error{"owned by another account"};
    if ((st.st_mode & 077) != 0) return cn::Error{"open to other accounts"};
    const std::string too_large = "larger than " + std::to_string(limit) + " bytes";
    // A file of exactly the limit is accepted.
    if (static_cast<unsigned long long>(st.st_size) > limit) return cn::Error{too_large};
    std::string text;
    char buffer[4096];
    for (;;) {
        ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        if (n == 0) break;
        // It may have grown since the check.
        if (text.size() + static_cast<std::size_t>(n) > limit) return cn::Error{too_large};
        text.append(buffer, static_cast<std::size_t>(n));
    }
    return std::optional<std::string>{std::move(text)};
}

struct WritableFile::Impl {
    int fd = -1;
    ~Impl() {
        if (fd >= 0) ::close(fd);
    }
};

// Empties an existing file at once. The umask trims the mode of a new one: 022 turns 0666 into
// 0644.
cn::Result<WritableFile> WritableFile::create(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd < 0) return os_error(errno);
    auto impl = std::make_unique<Impl>();
    impl->fd = fd;
    return WritableFile(std::move(impl));
}

cn::Result<WritableFile> WritableFile::create_private(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return os_error(errno);
    // open applies its mode only to a file it creates, so one that already existed is narrowed
    // here before anything is written.
    if (::fchmod(fd, 0600) != 0) {
        int code = errno;
        ::close(fd);
        return os_error(code);
    }
    auto impl = std::make_unique<Impl>();
    impl->fd = fd;
    return WritableFile(std::move(impl));
}

// Continues at the current file position, so successive calls append. After an error, the bytes
// already written stay in the file.
cn::Result<std::monostate> WritableFile::write_all(std::string_view bytes) {
    while (!bytes.empty()) {
        ssize_t n = ::write(impl_->fd, bytes.data(), bytes.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return os_error(errno);
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    return std::monostate{};
}

// These are defined here, where Impl is complete, because unique_ptr needs the full type to
// destroy it.
WritableFile::WritableFile(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
WritableFile::WritableFile(WritableFile&&) noexcept = default;
WritableFile& WritableFile::operator=(WritableFile&&) noexcept = default;
WritableFile::~WritableFile() = default;

}  // namespace cn::platform
