#include "helper/core_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cn::helper {

std::vector<std::string> core_argv(const std::string& xray, uid_t uid, gid_t gid) {
    return {"/usr/bin/setpriv", "--reuid", std::to_string(uid), "--regid", std::to_string(gid), "--clear-groups",
            "--inh-caps", "-all,+net_admin", "--ambient-caps", "-all,+net_admin", "--bounding-set", "-all,+net_admin",
            "--no-new-privs",
            // The core must not outlive a helper that was killed.
            "--pdeathsig", "KILL", "--", xray, "run", "-config", "stdin:"};
}

cn::Result<CoreProcess> start_core(const std::string& xray, uid_t uid, gid_t gid, const std::string& config) {
    auto args = core_argv(xray, uid, gid);
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/bin:/bin";
    char* envp[] = {path, nullptr};

    int in[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return cn::Error{std::string("pipe: ") + std::strerror(errno)};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, 2, 1);  // the core's log goes where ours goes
    pid_t pid = -1;
    int rc = posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    if (rc != 0) {
        ::close(in[1]);
        return cn::Error{std::string("setpriv: ") + std::strerror(rc)};
    }
    CoreProcess core{pid, static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};
    std::size_t written = 0;
    while (written < config.size()) {
        ssize_t n = ::write(in[1], config.data() + written, config.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
    if (core.pidfd < 0) {
        stop_core(core);
        return cn::Error{std::string("pidfd_open: ") + std::strerror(errno)};
    }
    return core;
}

void stop_core(CoreProcess& core) {
    if (core.pid <= 0) return;
    ::kill(core.pid, SIGKILL);  // nothing of the core's needs saving
    int status = 0;
    while (::waitpid(core.pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (core.pidfd >= 0) ::close(core.pidfd);
    core = {};
}

}  // namespace cn::helper
