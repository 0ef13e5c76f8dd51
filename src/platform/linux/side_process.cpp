// Side processes on Linux: fork/exec from one long-lived thread, pipes for the
// standard streams, a pidfd for termination and killing.
#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <asio/co_spawn.hpp>
#include <asio/posix/stream_descriptor.hpp>
#include <asio/strand.hpp>
#include <asio/this_coro.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/experimental/awaitable_operators.hpp>

#include <cerrno>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "platform/line_splitter.h"
#include "platform/linux/process_reaper.h"
#include "platform/platform.h"

#ifndef CLOSE_RANGE_CLOEXEC
#define CLOSE_RANGE_CLOEXEC (1U << 2)
#endif

namespace cn::platform {

namespace {

// Standard error is read until it is empty, up to this much: a pipe holds
// 64 KiB, and a writer that never pauses must not keep stdout waiting.
constexpr std::size_t kStderrReadLimit = 1 << 20;

void close_fd(int& fd) {
    if (fd >= 0) ::close(fd);
    fd = -1;
}

// Keeps a new descriptor clear of 0, 1 and 2 so that the child's dup2 onto
// its standard streams can never overwrite one pipe end with another.
int above_std_streams(int fd) {
    if (fd > 2) return fd;
    int moved = ::fcntl(fd, F_DUPFD_CLOEXEC, 3);
    ::close(fd);
    return moved;
}

struct Pipe {
    int read = -1;
    int write = -1;
    int open() {
        int fds[2];
        if (::pipe2(fds, O_CLOEXEC) != 0) return errno;
        read = above_std_streams(fds[0]);
        write = above_std_streams(fds[1]);
        return (read < 0 || write < 0) ? EMFILE : 0;
    }
    ~Pipe() {
        close_fd(read);
        close_fd(write);
    }
};

// The kernel's parent-death signal is tied to the thread that forked, not to
// the process: children are forked from this thread, which never ends, so
// the core is killed when the host process dies and at no other time.
class Spawner {
public:
    static Spawner& instance() {
        static Spawner* spawner = new Spawner;  // lives as long as the process
        return *spawner;
    }

    template <class F>
    auto run(F job) -> decltype(job()) {
        auto task = std::make_shared<std::packaged_task<decltype(job())()>>(std::move(job));
        auto result = task->get_future();
        {
            std::lock_guard lock(mutex_);
            jobs_.push_back([task] { (*task)(); });
        }
        wake_.notify_one();
        return result.get();
    }

private:
    Spawner() { std::thread([this] { loop(); }).detach(); }

    void loop() {
        for (;;) {
            std::function<void()> job;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [this] { return !jobs_.empty(); });
                job = std::move(jobs_.front());
                jobs_.pop_front();
            }
            job();
        }
    }

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> jobs_;
};

struct Spawned {
    pid_t pid = -1;
    int pidfd = -1;
    int stdin_write = -1;
    int stdout_read = -1;
    int stderr_read = -1;
};

// What the child needs between fork and exec, prepared before the fork.
struct ChildSetup {
    pid_t parent;
    char** argv;
    int stdin_read;
    int stdout_write;
    int stderr_write;
    int report_write;  // gets errno if the child fails before exec
};

[[noreturn]] void child_failed(int report_write, int code) {
    (void)!::write(report_write, &code, sizeof code);
    ::_exit(127);
}

// The child's side of fork_exec: only async-signal-safe calls.
[[noreturn]] void exec_child(const ChildSetup& setup) {
    // The parent may already be gone before the signal was armed.
    if (::prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || ::getppid() != setup.parent) ::_exit(127);
    sigset_t none;
    ::sigemptyset(&none);
    ::sigprocmask(SIG_SETMASK, &none, nullptr);
    struct sigaction dfl {};
    dfl.sa_handler = SIG_DFL;
    ::sigaction(SIGPIPE, &dfl, nullptr);
    if (::dup2(setup.stdin_read, 0) < 0 || ::dup2(setup.stdout_write, 1) < 0 || ::dup2(setup.stderr_write, 2) < 0)
        child_failed(setup.report_write, errno);
    // Descriptors the host opened without O_CLOEXEC stay with the host.
    ::syscall(SYS_close_range, 3U, ~0U, CLOSE_RANGE_CLOEXEC);
    // Nothing of the host's environment: the core reads its own variables
    // (XRAY_LOCATION_CONFDIR adds configuration files, others move its
    // assets), and it needs none of the rest.
    char* no_environment[] = {nullptr};
    ::execve(setup.argv[0], setup.argv, no_environment);
    child_failed(setup.report_write, errno);
}

// Runs on the spawner thread.
cn::Result<Spawned> fork_exec(const std::filesystem::path& program, const std::vector<std::string>& args) {
    std::vector<char*> argv;
    argv.push_back(const_cast<char*>(program.c_str()));
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);

    Pipe in, out, err, report;
    for (Pipe* p : {&in, &out, &err, &report})
        if (int code = p->open(); code != 0) return cn::Error{os_error_text(code)};

    const ChildSetup setup{::getpid(), argv.data(), in.read, out.write, err.write, report.write};
    const pid_t pid = ::fork();
    if (pid < 0) return cn::Error{os_error_text(errno)};
    if (pid == 0) exec_child(setup);

    close_fd(in.read);
    close_fd(out.write);
    close_fd(err.write);
    close_fd(report.write);
    int code = 0;
    ssize_t n;
    while ((n = ::read(report.read, &code, sizeof code)) < 0 && errno == EINTR) {
    }
    auto reap = [pid] {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    };
    if (n > 0) {
        reap();
        return cn::Error{os_error_text(code)};
    }
    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    if (pidfd < 0) {
        code = errno;
        ::kill(pid, SIGKILL);
        reap();
        return cn::Error{os_error_text(code)};
    }
    ::fcntl(pidfd, F_SETFD, FD_CLOEXEC);

    Spawned s;
    s.pid = pid;
    s.pidfd = pidfd;
    std::swap(s.stdin_write, in.write);
    std::swap(s.stdout_read, out.read);
    std::swap(s.stderr_read, err.read);
    return s;
}

}  // namespace

// ---- ProcessHandle ----------------------------------------------------------

struct ProcessHandle::Impl {
    pid_t pid = -1;
    int pidfd = -1;
    int stdin_write = -1;
    ~Impl() {
        close_fd(stdin_write);
        close_fd(pidfd);
    }
};

ProcessHandle::ProcessHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ProcessHandle::ProcessHandle(ProcessHandle&&) noexcept = default;
ProcessHandle& ProcessHandle::operator=(ProcessHandle&&) noexcept = default;
ProcessHandle::~ProcessHandle() = default;

void ProcessHandle::kill() noexcept {
    // Through the pidfd: a reaped process's id may already belong to another.
    if (impl_) ::syscall(SYS_pidfd_send_signal, impl_->pidfd, SIGKILL, nullptr, 0U);
}

std::int64_t ProcessHandle::id() const { return impl_ ? impl_->pid : -1; }

cn::Result<std::monostate> ProcessHandle::write_input(std::string_view bytes) {
    if (!impl_ || impl_->stdin_write < 0) return cn::Error{os_error_text(EBADF)};
    // A reader that is gone must not end the host with SIGPIPE: blocked on
    // this thread for the write, and a pending one taken back.
    sigset_t pipe_signal, old;
    ::sigemptyset(&pipe_signal);
    ::sigaddset(&pipe_signal, SIGPIPE);
    ::pthread_sigmask(SIG_BLOCK, &pipe_signal, &old);
    int code = 0;
    while (!bytes.empty()) {
        ssize_t n = ::write(impl_->stdin_write, bytes.data(), bytes.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) {
            code = errno;
            break;
        }
        bytes.remove_prefix(static_cast<std::size_t>(n));
    }
    if (code == EPIPE) {
        const timespec now{0, 0};
        while (::sigtimedwait(&pipe_signal, nullptr, &now) < 0 && errno == EINTR) {
        }
    }
    ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
    if (code != 0) return cn::Error{os_error_text(code)};
    return std::monostate{};
}

void ProcessHandle::close_input() noexcept {
    if (impl_) close_fd(impl_->stdin_write);
}

// ---- OutputEvents -----------------------------------------------------------

struct OutputEvents::Impl {
    struct Stream {
        asio::posix::stream_descriptor pipe;
        OutputEvent::Kind kind;
        LineSplitter lines;
        bool open = true;
    };

    pid_t pid;
    Stream out;
    Stream err;
    asio::posix::stream_descriptor exited;  // a pidfd: readable once the process has ended
    asio::strand<asio::any_io_executor> strand;
    std::deque<OutputEvent> queue;
    bool reaped = false;

    Impl(const asio::any_io_executor& io, const Spawned& s, int exit_fd)
        : pid(s.pid),
          out{asio::posix::stream_descriptor(io, s.stdout_read), OutputEvent::Kind::stdout_line, {}},
          err{asio::posix::stream_descriptor(io, s.stderr_read), OutputEvent::Kind::stderr_line, {}},
          exited(io, exit_fd),
          strand(asio::make_strand(io)) {
        out.pipe.non_blocking(true);
        err.pipe.non_blocking(true);
    }

    ~Impl() {
        // Dropped before the termination notice: the reaper takes the pidfd
        // and collects the exit status when the process ends, so no zombie
        // is left.
        if (!reaped && exited.is_open()) reap_when_ended(pid, exited.release());
    }

    // Reads what the pipe holds now, up to `limit` bytes.
    void drain(Stream& s, std::size_t limit) {
        char buffer[16384];
        for (std::size_t taken = 0; s.open && taken < limit;) {
            asio::error_code ec;
            std::size_t n = s.pipe.read_some(asio::buffer(buffer), ec);
            if (ec == asio::error::would_block || ec == asio::error::try_again) return;
            taken += n;
            for (auto& line : s.lines.feed(std::string_view(buffer, n))) queue.push_back({s.kind, std::move(line), {}});
            if (!ec) continue;
            if (ec != asio::error::eof) queue.push_back({OutputEvent::Kind::error, ec.message(), {}});
            if (auto last = s.lines.finish()) queue.push_back({s.kind, std::move(*last), {}});
            s.open = false;
            s.pipe.close();
        }
    }

    asio::awaitable<std::optional<OutputEvent>> next_event();

    OutputEvent terminated() {
        int status = 0;
        pid_t r;
        while ((r = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
        }
        reaped = true;
        OutputEvent ev{OutputEvent::Kind::terminated, {}, {}};
        if (r == pid && WIFEXITED(status)) ev.exit_code = WEXITSTATUS(status);
        return ev;
    }
};

OutputEvents::OutputEvents(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OutputEvents::OutputEvents(OutputEvents&&) noexcept = default;
OutputEvents& OutputEvents::operator=(OutputEvents&&) noexcept = default;
OutputEvents::~OutputEvents() = default;

asio::awaitable<std::optional<OutputEvent>> OutputEvents::Impl::next_event() {
    using namespace asio::experimental::awaitable_operators;
    auto& s = *this;
    for (;;) {
        if (!s.queue.empty()) {
            OutputEvent ev = std::move(s.queue.front());
            s.queue.pop_front();
            co_return ev;
        }
        if (s.reaped) co_return std::nullopt;
        auto readable = [](Stream& st) {
            return st.pipe.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
        };
        if (s.out.open && s.err.open)
            co_await (readable(s.out) || readable(s.err));
        else if (s.out.open)
            co_await readable(s.out);
        else if (s.err.open)
            co_await readable(s.err);
        else {
            // Both pipes are closed; the termination notice comes last.
            co_await s.exited.async_wait(asio::posix::stream_descriptor::wait_read, asio::use_awaitable);
            s.queue.push_back(s.terminated());
            continue;
        }
        // Standard output is read first and queued after what standard error
        // holds by then: a line logged before an answer was written is
        // always in that read, so a process that logs and then answers (the
        // device helper reporting its core's end) has the log come first.
        s.drain(s.out, 16384);
        std::deque<OutputEvent> answers;
        answers.swap(s.queue);
        s.drain(s.err, kStderrReadLimit);
        for (auto& ev : answers) s.queue.push_back(std::move(ev));
    }
}

asio::awaitable<std::optional<OutputEvent>> OutputEvents::next() {
    // The race between the two pipes runs on a strand: its cancellation must
    // never meet a completion on another thread of a pool.
    co_return co_await asio::co_spawn(impl_->strand, impl_->next_event(), asio::use_awaitable);
}

// ---- starting ---------------------------------------------------------------

cn::Result<std::filesystem::path> resolve_side_executable(const std::filesystem::path& folder,
                                                          std::string_view name) {
    auto path = folder / std::string(name);
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return cn::Error{path.string() + ": " + os_error_text(errno)};
    if (!S_ISREG(st.st_mode)) return cn::Error{path.string() + ": " + os_error_text(EACCES)};
    return path;
}

cn::Result<SideProcess> start_side_process(const asio::any_io_executor& io, const std::filesystem::path& program,
                                           const std::vector<std::string>& args) {
    auto spawned = Spawner::instance().run([&] { return fork_exec(program, args); });
    if (!spawned) return cn::Error{program.string() + ": " + spawned.error()};
    Spawned s = std::move(spawned).value();

    int exit_fd = ::fcntl(s.pidfd, F_DUPFD_CLOEXEC, 3);
    auto handle = std::make_unique<ProcessHandle::Impl>();
    handle->pid = s.pid;
    handle->pidfd = s.pidfd;
    handle->stdin_write = s.stdin_write;
    if (exit_fd < 0) {
        int code = errno;
        ::syscall(SYS_pidfd_send_signal, s.pidfd, SIGKILL, nullptr, 0U);
        ::close(s.stdout_read);
        ::close(s.stderr_read);
        int status;
        ::waitpid(s.pid, &status, 0);
        return cn::Error{program.string() + ": " + os_error_text(code)};
    }
    auto output = std::make_unique<OutputEvents::Impl>(io, s, exit_fd);
    return SideProcess{ProcessHandle(std::move(handle)), OutputEvents(std::move(output))};
}

}  // namespace cn::platform
