// Who listens on a loopback port, from /proc: the listening socket's inode
// in /proc/net/tcp{,6}, then the process's descriptors that point at it.
#include <dirent.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace cn::platform {

namespace {

constexpr const char* kListenState = "0A";

// Addresses as /proc/net/tcp{,6} print them that accept connections to
// 127.0.0.1: loopback itself, the wildcard, and their IPv6 forms.
bool reaches_loopback(const std::string& address) {
    static const char* accepted[] = {
        "0100007F", "00000000",
        "0000000000000000FFFF00000100007F",  // ::ffff:127.0.0.1
        "00000000000000000000000000000000",  // ::
    };
    for (const char* a : accepted)
        if (address == a) return true;
    return false;
}

void listening_inodes(const char* table, std::uint16_t port, std::vector<std::string>& inodes) {
    std::ifstream in(table);
    std::string line;
    std::getline(in, line);  // the header
    char wanted_port[8];
    std::snprintf(wanted_port, sizeof wanted_port, "%04X", port);
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
        fields >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
        auto colon = local.find(':');
        if (colon == std::string::npos || state != kListenState) continue;
        if (local.substr(colon + 1) != wanted_port || !reaches_loopback(local.substr(0, colon))) continue;
        inodes.push_back("socket:[" + inode + "]");
    }
}

bool has_descriptor_for(std::int64_t pid, const std::vector<std::string>& sockets) {
    const std::string folder = "/proc/" + std::to_string(pid) + "/fd";
    DIR* dir = ::opendir(folder.c_str());
    if (!dir) return false;
    bool found = false;
    char target[64];
    while (!found) {
        dirent* entry = ::readdir(dir);
        if (!entry) break;
        if (entry->d_name[0] == '.') continue;
        auto link = folder + "/" + entry->d_name;
        ssize_t n = ::readlink(link.c_str(), target, sizeof target - 1);
        if (n <= 0) continue;
        std::string text(target, static_cast<std::size_t>(n));
        for (const auto& s : sockets) found = found || text == s;
    }
    ::closedir(dir);
    return found;
}

}  // namespace

ListenerOwner loopback_listener_owner(const ProcessHandle& process, std::uint16_t port) {
    std::vector<std::string> sockets;
    listening_inodes("/proc/net/tcp", port, sockets);
    listening_inodes("/proc/net/tcp6", port, sockets);
    if (sockets.empty()) return ListenerOwner::none;
    return has_descriptor_for(process.id(), sockets) ? ListenerOwner::process : ListenerOwner::other;
}

}  // namespace cn::platform
