#include "database_source.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "postgres_url.h"

namespace cn::service {

namespace {
constexpr std::size_t kMaxFileBytes = 4096;

std::string trimmed(const std::string& text) {
    auto first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// The first non-empty line of a small regular file that only its owner
// may read, as libpq asks of a password file.
Result<std::string> read_url_file(const std::string& path) {
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK);
    if (fd < 0) return Error{"cannot open --db-file " + path + ": " + std::strerror(errno)};
    struct stat st {};
    std::string text;
    std::string problem;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode))
        problem = "is not a regular file";
    else if (st.st_mode & (S_IRWXG | S_IRWXO))
        problem = "may be read by other accounts (chmod 600 it)";
    else if (static_cast<std::size_t>(st.st_size) > kMaxFileBytes)
        problem = "is larger than 4 KiB";
    char buf[kMaxFileBytes];
    ssize_t n = problem.empty() ? read(fd, buf, sizeof buf) : 0;
    if (n < 0) problem = std::string("cannot be read: ") + std::strerror(errno);
    close(fd);
    if (!problem.empty()) return Error{"--db-file " + path + " " + problem};
    text.assign(buf, static_cast<std::size_t>(n));
    std::size_t start = 0;
    while (start <= text.size()) {
        auto end = text.find('\n', start);
        std::string line = trimmed(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (!line.empty()) return line;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return Error{"--db-file " + path + " is empty"};
}
}  // namespace

Result<std::string> database_from(const ServiceOptions& options, const std::optional<std::string>& environment_url) {
    if (options.db_given) return options.db_path;
    std::string url;
    const char* from = "--db-file";
    if (options.db_file) {
        auto read = read_url_file(*options.db_file);
        if (!read) return read;
        url = std::move(read).value();
    } else if (environment_url && !environment_url->empty()) {
        url = *environment_url;
        from = "CN_DATABASE_URL";
    } else {
        return options.db_path;
    }
    if (!is_postgres_url(url)) return Error{std::string(from) + " wants a postgresql:// URL"};
    return url;
}

}  // namespace cn::service
