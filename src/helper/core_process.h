#pragma once
// The core, run as the user with CAP_NET_ADMIN as its only (ambient)
// capability, through util-linux's setpriv.
#include <sys/types.h>

#include <string>
#include <vector>

#include "common/result.h"

namespace cn::helper {

struct CoreProcess {
    pid_t pid = -1;
    int pidfd = -1;  // readable once the core has exited
};

// The argument vector that drops to `uid` before the core runs.
std::vector<std::string> core_argv(const std::string& xray, uid_t uid, gid_t gid);
// Starts the core and hands it `config` on its standard input.
cn::Result<CoreProcess> start_core(const std::string& xray, uid_t uid, gid_t gid, const std::string& config);
// Ends the core (if still there) and reaps it.
void stop_core(CoreProcess& core);

}  // namespace cn::helper
