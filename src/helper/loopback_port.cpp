#include "helper/loopback_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace cn::helper {

namespace {

// Binds a TCP socket to the loopback address of `family` on `port` (0: any);
// the fd or -errno.
int bind_loopback(int family, std::uint16_t port) {
    const int fd = ::socket(family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -errno;
    int rc;
    if (family == AF_INET6) {
        sockaddr_in6 a{};
        a.sin6_family = AF_INET6;
        a.sin6_addr = in6addr_loopback;
        a.sin6_port = htons(port);
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    } else {
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        a.sin_port = htons(port);
        rc = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
    }
    if (rc != 0) {
        const int error = errno;
        ::close(fd);
        return -error;
    }
    return fd;
}

std::uint16_t bound_port(int fd) {
    sockaddr_storage a{};
    socklen_t size = sizeof a;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&a), &size) != 0) return 0;
    if (a.ss_family == AF_INET6) return ntohs(reinterpret_cast<sockaddr_in6*>(&a)->sin6_port);
    return ntohs(reinterpret_cast<sockaddr_in*>(&a)->sin_port);
}

}  // namespace

cn::Result<cn::tunnel::device::Redirect> free_loopback_port() {
    for (int attempt = 0; attempt < 20; ++attempt) {
        const int v6 = bind_loopback(AF_INET6, 0);
        if (v6 == -EADDRNOTAVAIL || v6 == -EAFNOSUPPORT) {
            // No IPv6 loopback here: IPv4 alone.
            const int v4 = bind_loopback(AF_INET, 0);
            if (v4 < 0) return cn::Error{std::string("loopback port: ") + std::strerror(-v4)};
            const std::uint16_t port = bound_port(v4);
            ::close(v4);
            return cn::tunnel::device::Redirect{port, false};
        }
        if (v6 < 0) return cn::Error{std::string("loopback port: ") + std::strerror(-v6)};
        const std::uint16_t port = bound_port(v6);
        const int v4 = bind_loopback(AF_INET, port);
        ::close(v6);
        if (v4 >= 0) {
            ::close(v4);
            return cn::tunnel::device::Redirect{port, true};
        }
        if (v4 != -EADDRINUSE) return cn::Error{std::string("loopback port: ") + std::strerror(-v4)};
    }
    return cn::Error{"loopback port: none free on both addresses"};
}

std::vector<int> hold_loopback_port(const cn::tunnel::device::Redirect& redirect) {
    std::vector<int> fds;
    for (int family : {AF_INET, AF_INET6}) {
        if (family == AF_INET6 && !redirect.ipv6) continue;
        if (const int fd = bind_loopback(family, redirect.port); fd >= 0) fds.push_back(fd);
    }
    return fds;
}

}  // namespace cn::helper
