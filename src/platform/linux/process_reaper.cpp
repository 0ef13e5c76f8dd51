// One thread, for the host's lifetime, polls the pidfds of the side processes
// whose output stream was dropped before they ended.
#include "platform/linux/process_reaper.h"

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

namespace cn::platform {

namespace {

struct Adopted {
    pid_t pid;
    int pidfd;
};

void reap(const Adopted& process) {
    int status;
    while (::waitpid(process.pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(process.pidfd);
}

class Reaper {
public:
    static Reaper& instance() {
        static Reaper* reaper = new Reaper;  // lives as long as the process
        return *reaper;
    }

    // False when the thread could not be set up.
    bool adopt(Adopted process) {
        if (wake_ < 0) return false;
        {
            std::lock_guard lock(mutex_);
            arrived_.push_back(process);
        }
        const std::uint64_t one = 1;
        (void)!::write(wake_, &one, sizeof one);
        return true;
    }

private:
    Reaper() : wake_(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK)) {
        if (wake_ >= 0) std::thread([this] { loop(); }).detach();
    }

    void loop() {
        std::vector<Adopted> watched;
        std::vector<pollfd> fds;
        for (;;) {
            fds.assign(1, pollfd{wake_, POLLIN, 0});
            for (const auto& process : watched) fds.push_back({process.pidfd, POLLIN, 0});
            if (::poll(fds.data(), fds.size(), -1) < 0) continue;
            // A pidfd is readable once its process has ended.
            std::vector<Adopted> running;
            for (std::size_t i = 0; i < watched.size(); ++i) {
                if (fds[i + 1].revents) reap(watched[i]);
                else running.push_back(watched[i]);
            }
            watched = std::move(running);
            if (fds[0].revents) {
                std::uint64_t count;
                (void)!::read(wake_, &count, sizeof count);
                std::lock_guard lock(mutex_);
                watched.insert(watched.end(), arrived_.begin(), arrived_.end());
                arrived_.clear();
            }
        }
    }

    const int wake_;
    std::mutex mutex_;
    std::vector<Adopted> arrived_;
};

}  // namespace

void reap_when_ended(pid_t pid, int pidfd) {
    int status;
    if (::waitpid(pid, &status, WNOHANG) == pid || !Reaper::instance().adopt({pid, pidfd})) ::close(pidfd);
}

}  // namespace cn::platform
