#include "code_key.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "postgres_url.h"
#include "secrets.h"

namespace cn::service {

namespace {
constexpr std::size_t kKeyBytes = 32;

std::string os_error(const std::string& what, const std::string& path) {
    return what + " " + path + ": " + std::strerror(errno);
}

Result<std::string> read_key(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0) return Error{os_error("cannot read code key", path)};
    struct stat st {};
    fstat(fd, &st);
    std::string key(kKeyBytes + 1, '\0');
    ssize_t n = ::read(fd, key.data(), key.size());
    ::close(fd);
    if ((st.st_mode & 077) != 0) return Error{"code key " + path + " is readable by others; chmod 600 it"};
    if (n != static_cast<ssize_t>(kKeyBytes)) return Error{"code key " + path + " is not 32 bytes"};
    key.resize(kKeyBytes);
    return key;
}
}  // namespace

std::string default_code_key_path(const std::string& db) {
    return is_postgres_url(db) ? std::string("cn-account-service.code-key") : db + ".code-key";
}

Result<std::string> load_or_create_code_key(const std::string& path) {
    if (::access(path.c_str(), F_OK) == 0) return read_key(path);
    // Written whole under a temporary name, then linked into place: a
    // reader never sees half a key, and a second writer loses to the first.
    std::string temp = path + ".new." + std::to_string(::getpid());
    int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) return Error{os_error("cannot create code key", temp)};
    std::string key = random_bytes(kKeyBytes);
    bool written = ::write(fd, key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd) == 0;
    ::close(fd);
    if (!written) {
        ::unlink(temp.c_str());
        return Error{os_error("cannot write code key", temp)};
    }
    int linked = ::link(temp.c_str(), path.c_str());
    int link_errno = errno;
    ::unlink(temp.c_str());
    if (linked != 0) {
        if (link_errno == EEXIST) return read_key(path);
        errno = link_errno;
        return Error{os_error("cannot create code key", path)};
    }
    return key;
}

}  // namespace cn::service
