// Side processes on Windows: CreateProcessW with pipes for the standard
// streams, read through the I/O completion port; the core is kept in a job
// object so that it ends with the host.
#include <windows.h>

#include <asio/co_spawn.hpp>
#include <asio/experimental/as_tuple.hpp>
#include <asio/bind_executor.hpp>
#include <asio/steady_timer.hpp>
#include <asio/post.hpp>
#include <asio/strand.hpp>
#include <asio/use_awaitable.hpp>
#include <asio/windows/object_handle.hpp>
#include <asio/windows/stream_handle.hpp>

#include <atomic>
#include <deque>

#include "platform/line_splitter.h"
#include "platform/platform.h"
#include "platform/windows/child_launch.h"
#include "platform/windows/command_line.h"
#include "platform/windows/owned_handle.h"
#include "platform/windows/wide_text.h"

namespace cn::platform {

namespace {

constexpr auto use_tuple = asio::experimental::as_tuple(asio::use_awaitable);

std::string path_text(const std::filesystem::path& path) { return win::narrow(path.native()); }

using win::OwnedHandle;
using Owned = OwnedHandle;

// A pipe for one output stream: the child writes to a plain handle, we read
// from an overlapped one (anonymous pipes cannot be overlapped, named can).
DWORD output_pipe(Owned& our_read, Owned& child_write) {
    static std::atomic<unsigned long> serial{0};
    std::wstring name = L"\\\\.\\pipe\\corvanenet-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                        std::to_wstring(serial.fetch_add(1)) + L"-" + std::to_wstring(GetTickCount64());
    our_read = Owned(CreateNamedPipeW(name.c_str(), PIPE_ACCESS_INBOUND | FILE_FLAG_OVERLAPPED | FILE_FLAG_FIRST_PIPE_INSTANCE,
                                      PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT | PIPE_REJECT_REMOTE_CLIENTS,
                                      1, 65536, 65536, 0, nullptr));
    if (!our_read) return GetLastError();
    child_write = Owned(CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
    if (!child_write) return GetLastError();
    return 0;
}

// Every core goes into this job. Its one handle lives in the host and is
// closed only when the host ends, however it ends; the system then kills the
// job's processes, so a core never outlives the host.
HANDLE core_job() {
    static HANDLE job = [] {
        HANDLE created = CreateJobObjectW(nullptr, nullptr);
        if (created) {
            JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
            limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
            SetInformationJobObject(created, JobObjectExtendedLimitInformation, &limits, sizeof limits);
        }
        return created;
    }();
    return job;
}

// The core's whole environment: SystemRoot alone, taken from the system
// rather than from our own environment. Nothing else of ours reaches it (its
// XRAY_* variables would add configuration or move its assets).
std::wstring core_environment() {
    wchar_t folder[MAX_PATH + 1];
    UINT n = GetWindowsDirectoryW(folder, MAX_PATH + 1);
    std::wstring block;
    if (n > 0 && n <= MAX_PATH) block = L"SystemRoot=" + std::wstring(folder, n) + L'\0';
    block += L'\0';
    return block;
}

// What the reading side hands to next(): raw bytes of one stream, the end of
// one stream, or the termination notice.
struct Chunk {
    enum class What { bytes, end, terminated } what = What::bytes;
    OutputEvent::Kind kind = OutputEvent::Kind::stdout_line;
    std::string text;  // the bytes, or the error that ended the stream
    std::optional<int> exit_code;
};

// The pipes and the process as the reading side sees them; touched only on
// `strand`. Each pipe has at most one read in flight and one chunk waiting,
// so a pipe is read again only after next() has taken what it gave.
struct Source : std::enable_shared_from_this<Source> {
    struct Stream {
        asio::windows::stream_handle pipe;
        OutputEvent::Kind kind;
        char buffer[16384];
        bool reading = false;
        bool ended = false;
        std::optional<Chunk> waiting;
    };

    asio::strand<asio::any_io_executor> strand;
    Stream out;
    Stream err;
    asio::windows::object_handle process;
    asio::steady_timer wake;  // cancelled when a read completes
    bool closed = false;

    Source(const asio::any_io_executor& io, HANDLE out_read, HANDLE err_read, HANDLE process_handle)
        : strand(asio::make_strand(io)),
          out{asio::windows::stream_handle(strand, out_read), OutputEvent::Kind::stdout_line, {}, false, false, {}},
          err{asio::windows::stream_handle(strand, err_read), OutputEvent::Kind::stderr_line, {}, false, false, {}},
          process(strand, process_handle),
          wake(strand, asio::steady_timer::time_point::max()) {}

    void start_read(Stream& s) {
        if (closed || s.reading || s.ended || s.waiting) return;
        s.reading = true;
        s.pipe.async_read_some(asio::buffer(s.buffer),
                               asio::bind_executor(strand, [self = shared_from_this(), &s](asio::error_code ec, std::size_t n) {
                                   self->finish_read(s, ec, n);
                               }));
    }

    void finish_read(Stream& s, const asio::error_code& ec, std::size_t n) {
        s.reading = false;
        if (n > 0) {
            s.waiting = Chunk{Chunk::What::bytes, s.kind, std::string(s.buffer, n), {}};
        } else if (ec) {
            Chunk end{Chunk::What::end, s.kind, {}, {}};
            // The writer closing its end shows as a broken pipe.
            if (ec != asio::error::eof && ec != asio::error::broken_pipe && ec != asio::error::operation_aborted)
                end.text = ec.message();
            s.waiting = std::move(end);
        }
        wake.cancel();
    }

    std::optional<Chunk> take(Stream& s) {
        std::optional<Chunk> chunk;
        chunk.swap(s.waiting);
        if (chunk && chunk->what == Chunk::What::end) s.ended = true;
        return chunk;
    }

    // The next chunk, waiting for one if none is there. Runs on the strand.
    asio::awaitable<std::optional<Chunk>> next_chunk() {
        for (;;) {
            if (closed) co_return std::nullopt;
            start_read(out);
            start_read(err);
            if (auto chunk = take(out)) co_return chunk;
            if (auto chunk = take(err)) co_return chunk;
            if (out.ended && err.ended) {
                // Both pipes are closed; the termination notice comes last.
                auto [ec] = co_await process.async_wait(use_tuple);
                if (ec) co_return std::nullopt;
                Chunk notice{Chunk::What::terminated, OutputEvent::Kind::terminated, {}, {}};
                DWORD code = 0;
                if (GetExitCodeProcess(process.native_handle(), &code)) notice.exit_code = static_cast<int>(code);
                co_return notice;
            }
            wake.expires_at(asio::steady_timer::time_point::max());
            co_await wake.async_wait(use_tuple);
        }
    }

    void close() {
        closed = true;
        asio::error_code ignored;
        out.pipe.close(ignored);
        err.pipe.close(ignored);
        process.close(ignored);
        wake.cancel();
    }
};

asio::awaitable<std::optional<Chunk>> next_chunk(std::shared_ptr<Source> source) {
    co_return co_await source->next_chunk();
}

}  // namespace

// ---- ProcessHandle ----------------------------------------------------------

struct ProcessHandle::Impl {
    Owned process;
    Owned stdin_write;
    DWORD pid = 0;
};

ProcessHandle::ProcessHandle(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
ProcessHandle::ProcessHandle(ProcessHandle&&) noexcept = default;
ProcessHandle& ProcessHandle::operator=(ProcessHandle&&) noexcept = default;
ProcessHandle::~ProcessHandle() = default;

void ProcessHandle::kill() noexcept {
    // Through our handle: the process id may already belong to another.
    if (impl_ && impl_->process) TerminateProcess(impl_->process.get(), 1);
}

std::int64_t ProcessHandle::id() const { return impl_ ? static_cast<std::int64_t>(impl_->pid) : -1; }

cn::Result<std::monostate> ProcessHandle::write_input(std::string_view bytes) {
    if (!impl_ || !impl_->stdin_write) return cn::Error{os_error_text(ERROR_INVALID_HANDLE)};
    while (!bytes.empty()) {
        DWORD written = 0;
        if (!WriteFile(impl_->stdin_write.get(), bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr))
            return cn::Error{os_error_text(static_cast<int>(GetLastError()))};
        bytes.remove_prefix(written);
    }
    return std::monostate{};
}

void ProcessHandle::close_input() noexcept {
    if (impl_) impl_->stdin_write.reset();
}

// ---- OutputEvents -----------------------------------------------------------

struct OutputEvents::Impl {
    std::shared_ptr<Source> source;
    LineSplitter out_lines;
    LineSplitter err_lines;
    std::deque<OutputEvent> queue;
    bool finished = false;

    ~Impl() {
        // Stops the reading side; it holds its own reference to the source.
        asio::post(source->strand, [source = source] { source->close(); });
    }

    void take(Chunk chunk) {
        LineSplitter& lines = chunk.kind == OutputEvent::Kind::stdout_line ? out_lines : err_lines;
        switch (chunk.what) {
            case Chunk::What::bytes:
                for (auto& line : lines.feed(chunk.text)) queue.push_back({chunk.kind, std::move(line), {}});
                break;
            case Chunk::What::end:
                if (!chunk.text.empty()) queue.push_back({OutputEvent::Kind::error, std::move(chunk.text), {}});
                if (auto last = lines.finish()) queue.push_back({chunk.kind, std::move(*last), {}});
                break;
            case Chunk::What::terminated:
                queue.push_back({OutputEvent::Kind::terminated, {}, chunk.exit_code});
                finished = true;
                break;
        }
    }
};

OutputEvents::OutputEvents(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
OutputEvents::OutputEvents(OutputEvents&&) noexcept = default;
OutputEvents& OutputEvents::operator=(OutputEvents&&) noexcept = default;
OutputEvents::~OutputEvents() = default;

asio::awaitable<std::optional<OutputEvent>> OutputEvents::next() {
    auto& s = *impl_;
    for (;;) {
        if (!s.queue.empty()) {
            OutputEvent ev = std::move(s.queue.front());
            s.queue.pop_front();
            co_return ev;
        }
        if (s.finished) co_return std::nullopt;
        auto chunk = co_await asio::co_spawn(s.source->strand, next_chunk(s.source), asio::use_awaitable);
        if (!chunk) {
            s.finished = true;
            continue;
        }
        s.take(std::move(*chunk));
    }
}

// ---- starting ---------------------------------------------------------------

cn::Result<std::filesystem::path> resolve_side_executable(const std::filesystem::path& folder,
                                                          std::string_view name) {
    auto path = folder / (win::widen(name) + L".exe");
    DWORD attributes = GetFileAttributesW(path.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES)
        return cn::Error{path_text(path) + ": " + os_error_text(static_cast<int>(GetLastError()))};
    if (attributes & FILE_ATTRIBUTE_DIRECTORY)
        return cn::Error{path_text(path) + ": " + os_error_text(ERROR_ACCESS_DENIED)};
    return path;
}

cn::Result<SideProcess> start_side_process(const asio::any_io_executor& io, const std::filesystem::path& program,
                                           const std::vector<std::string>& args) {
    auto fail = [&](DWORD code) { return cn::Error{path_text(program) + ": " + os_error_text(static_cast<int>(code))}; };

    Owned in_read, in_write, out_read, out_write, err_read, err_write;
    if (!CreatePipe(in_read.out(), in_write.out(), nullptr, 0)) return fail(GetLastError());
    if (DWORD code = output_pipe(out_read, out_write)) return fail(code);
    if (DWORD code = output_pipe(err_read, err_write)) return fail(code);

    std::vector<std::wstring> wide_args;
    for (const auto& arg : args) wide_args.push_back(win::widen(arg));
    PROCESS_INFORMATION started{};
    const std::wstring environment = core_environment();
    // Suspended until it is in the job, so nothing it starts escapes it.
    // Detached: the core speaks only through the pipes and needs no console.
    // A hidden one (CREATE_NO_WINDOW) means a console host that the child
    // starts with its handles, our pipe ends among them; under Wine, a core
    // killed while still setting that up leaves the host holding them for
    // ever, and the output never ends.
    DWORD error = win::launch(program, win::command_line(program.native(), wide_args),
                              {in_read.get(), out_write.get(), err_write.get()}, DETACHED_PROCESS | CREATE_SUSPENDED,
                              started, &environment);
    if (error) return fail(error);
    Owned process(started.hProcess), thread(started.hThread);
    if (HANDLE job = core_job()) AssignProcessToJobObject(job, process.get());
    ResumeThread(thread.get());
    // Our copies of the child's ends: the pipes end when the child's do.
    in_read.reset();
    out_write.reset();
    err_write.reset();

    Owned watched;
    if (!DuplicateHandle(GetCurrentProcess(), process.get(), GetCurrentProcess(), watched.out(), SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION,
                         FALSE, 0)) {
        DWORD code = GetLastError();
        TerminateProcess(process.get(), 1);
        return fail(code);
    }

    auto source = std::make_shared<Source>(io, out_read.release(), err_read.release(), watched.release());

    auto handle = std::make_unique<ProcessHandle::Impl>();
    handle->pid = started.dwProcessId;
    handle->process = Owned(process.release());
    handle->stdin_write = Owned(in_write.release());
    auto output = std::make_unique<OutputEvents::Impl>();
    output->source = std::move(source);
    return SideProcess{ProcessHandle(std::move(handle)), OutputEvents(std::move(output))};
}

}  // namespace cn::platform
