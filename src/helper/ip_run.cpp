#include "helper/ip_run.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace cn::helper {

namespace {

struct Running {
    pid_t pid = -1;
    int output = -1;
};

// Starts ip with the batch on its standard input (closed after it).
cn::Result<Running> start_ip(const cn::tunnel::device::IpBatch& batch, bool force) {
    std::vector<std::string> args{"ip"};
    if (force) args.push_back("-force");
    args.insert(args.end(), {batch.family, "-batch", "-"});
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    char path[] = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
    char* envp[] = {path, nullptr};

    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0) return cn::Error{std::string("pipe: ") + std::strerror(errno)};
    if (::pipe2(out, O_CLOEXEC) != 0) {
        ::close(in[0]);
        ::close(in[1]);
        return cn::Error{std::string("pipe: ") + std::strerror(errno)};
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], 0);
    posix_spawn_file_actions_adddup2(&actions, out[1], 1);
    posix_spawn_file_actions_adddup2(&actions, out[1], 2);
    pid_t pid = -1;
    const int rc = posix_spawn(&pid, "/usr/sbin/ip", &actions, nullptr, argv.data(), envp);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) {
        ::close(in[1]);
        ::close(out[0]);
        return cn::Error{std::string("ip: ") + std::strerror(rc)};
    }
    // A few hundred bytes: the pipe takes them whole.
    const std::string text = batch.text();
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = ::write(in[1], text.data() + written, text.size() - written);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        written += static_cast<std::size_t>(n);
    }
    ::close(in[1]);
    return Running{pid, out[0]};
}

// Reads ip's output to its end and reaps it; its exit code.
int finish_ip(const Running& ip, std::string& output) {
    char chunk[1024];
    for (;;) {
        const ssize_t n = ::read(ip.output, chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        output.append(chunk, static_cast<std::size_t>(n));
    }
    ::close(ip.output);
    int status = 0;
    while (::waitpid(ip.pid, &status, 0) < 0 && errno == EINTR) {
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

}  // namespace

cn::Result<bool> run_ip_batches(const std::vector<cn::tunnel::device::IpBatch>& batches, bool force) {
    std::vector<Running> running(batches.size());
    std::string error;
    for (std::size_t i = 0; i < batches.size(); ++i) {
        auto started = start_ip(batches[i], force);
        if (started) running[i] = started.value();
        else if (error.empty()) error = started.error();
    }
    for (std::size_t i = 0; i < batches.size(); ++i) {
        if (running[i].pid < 0) continue;
        std::string output;
        if (finish_ip(running[i], output) != 0 && !force && error.empty())
            error = cn::tunnel::device::ip_batch_error(batches[i], output);
    }
    if (!error.empty() && !force) return cn::Error{error};
    return true;
}

}  // namespace cn::helper
