// Running a system tool and waiting for it, on Linux.
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>

#include "platform/platform.h"

extern char** environ;

namespace cn::platform {

cn::Result<ToolResult> run_tool(const ToolRun& run) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(run.program.c_str()));
    for (const auto& arg : run.args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    int pipe_fds[2];
    if (::pipe2(pipe_fds, O_CLOEXEC) != 0) return cn::Error{run.program + ": " + os_error_text(errno)};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 1);
    posix_spawn_file_actions_adddup2(&actions, pipe_fds[1], 2);

    pid_t pid = -1;
    int rc = posix_spawnp(&pid, run.program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipe_fds[1]);
    if (rc != 0) {
        ::close(pipe_fds[0]);
        return cn::Error{run.program + ": " + os_error_text(rc)};
    }

    // Read until the tool has exited and its pipe is empty; a helper it left
    // running that holds the pipe open must not keep us waiting.
    ToolResult result;
    int status = 0;
    bool exited = false;
    for (;;) {
        pollfd fd{pipe_fds[0], POLLIN, 0};
        int ready = ::poll(&fd, 1, exited ? 0 : 20);
        if (ready > 0) {
            char buffer[4096];
            ssize_t n = ::read(pipe_fds[0], buffer, sizeof buffer);
            if (n > 0) {
                result.output.append(buffer, static_cast<std::size_t>(n));
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            if (exited || n == 0) {
                if (!exited) {
                    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
                    }
                }
                break;
            }
        } else if (ready == 0 && exited) {
            break;
        }
        if (!exited) {
            pid_t done = ::waitpid(pid, &status, WNOHANG);
            if (done == pid) exited = true;
        }
    }
    ::close(pipe_fds[0]);
    if (!WIFEXITED(status)) return cn::Error{run.program + " was ended by signal " + std::to_string(WTERMSIG(status))};
    result.exit_code = WEXITSTATUS(status);
    return result;
}

}  // namespace cn::platform
