// Who listens on a loopback port: the owning process id of each listening
// row in the system's TCP table.
#include <winsock2.h>
#include <ws2tcpip.h>
#include <iphlpapi.h>

#include <vector>

#include "platform/platform.h"

namespace cn::platform {

ListenerOwner loopback_listener_owner(const ProcessHandle& process, std::uint16_t port) {
    std::vector<unsigned char> buffer(16 * 1024);
    DWORD size = static_cast<DWORD>(buffer.size());
    DWORD status;
    // The table may grow between the size query and the read.
    while ((status = GetExtendedTcpTable(buffer.data(), &size, FALSE, AF_INET, TCP_TABLE_OWNER_PID_LISTENER, 0)) ==
           ERROR_INSUFFICIENT_BUFFER)
        buffer.resize(size);
    if (status != NO_ERROR) return ListenerOwner::none;
    const auto* table = reinterpret_cast<const MIB_TCPTABLE_OWNER_PID*>(buffer.data());
    const DWORD loopback = htonl(INADDR_LOOPBACK);
    bool other = false;
    for (DWORD i = 0; i < table->dwNumEntries; ++i) {
        const auto& row = table->table[i];
        if (ntohs(static_cast<u_short>(row.dwLocalPort)) != port) continue;
        if (row.dwLocalAddr != loopback && row.dwLocalAddr != INADDR_ANY) continue;
        if (static_cast<std::int64_t>(row.dwOwningPid) == process.id()) return ListenerOwner::process;
        // Wine 8 names no owners (0 for every socket; on Windows itself the
        // idle process 0 never listens). Where the owner is not named, the
        // listener cannot be told apart from the process's own: the caller's
        // other checks (the core still running, answering SOCKS5) decide.
        if (row.dwOwningPid == 0) return ListenerOwner::process;
        other = true;
    }
    return other ? ListenerOwner::other : ListenerOwner::none;
}

}  // namespace cn::platform
