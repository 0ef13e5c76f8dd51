#pragma once
// What the host needs from the operating system. Each platform folder
// (linux/, windows/) implements every declaration here; nothing outside
// src/platform touches the OS directly.
#include <asio/any_io_executor.hpp>
#include <asio/awaitable.hpp>

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "common/result.h"

namespace cn::platform {

// ---- folders and files ----------------------------------------------------

// The per-user folder the program keeps its files in: the roaming
// application-data folder on Windows, $XDG_CONFIG_HOME (else ~/.config) on
// Linux, joined with cn::app::kIdentifier. Not created here.
std::filesystem::path data_folder();

// The folder of the running executable.
std::filesystem::path executable_folder();

// "<the system's message for code> (os error <code>)": errno values on
// Linux, Win32/WinSock error codes on Windows.
std::string os_error_text(int code);

// Creates `folder` and any missing parents, private to the user (0700 on
// Linux; a `folder` already there is narrowed to 0700). Errors as
// os_error_text.
cn::Result<std::monostate> create_folders(const std::filesystem::path& folder);

// A file opened for writing, created or truncated; other processes may read,
// write and delete it while it is open. Closed when destroyed. Not inherited
// by child processes.
class WritableFile {
public:
    struct Impl;
    static cn::Result<WritableFile> create(const std::filesystem::path& path);
    // The same for a file of the user's alone (0600 on Linux, even when it
    // was there before), never through a link.
    static cn::Result<WritableFile> create_private(const std::filesystem::path& path);
    // Writes all of `bytes`. Errors as os_error_text.
    cn::Result<std::monostate> write_all(std::string_view bytes);

    explicit WritableFile(std::unique_ptr<Impl> impl);
    WritableFile(WritableFile&&) noexcept;
    WritableFile& operator=(WritableFile&&) noexcept;
    ~WritableFile();

private:
    std::unique_ptr<Impl> impl_;
};

// Replaces `path` atomically with `bytes`: a temporary file beside it,
// flushed to disk, then renamed over it. Readable and writable by the user
// alone (0600 on Linux). Errors as os_error_text.
cn::Result<std::monostate> write_private_file(const std::filesystem::path& path, std::string_view bytes);

// The content of `path` when it is a regular file of the user's own that no
// other account may read or write (0600 on Linux), at most `limit` bytes. It
// is opened without following a link and without waiting on a FIFO or a
// device. None when nothing is there; any other entry is an error that says
// what is wrong with it.
cn::Result<std::optional<std::string>> read_private_file(const std::filesystem::path& path, std::size_t limit);

// ---- one running instance per user ------------------------------------------

// Held while this process is the user's one running instance. Released when
// destroyed, and by the system when the process ends in any way (a crash or a
// kill included), so a stale lock never keeps the program from starting.
class InstanceLock {
public:
    struct Impl;
    explicit InstanceLock(std::unique_ptr<Impl> impl);
    InstanceLock(InstanceLock&&) noexcept;
    InstanceLock& operator=(InstanceLock&&) noexcept;
    ~InstanceLock();

private:
    std::unique_ptr<Impl> impl_;
};

// Claims the lock file "instance.lock" in `folder` (created, private, if
// missing). None when another running process holds it. Errors as
// os_error_text.
cn::Result<std::optional<InstanceLock>> claim_instance_lock(const std::filesystem::path& folder);

// ---- tools ----------------------------------------------------------------

// One run of a system tool: the program by bare name (found by the standard
// executable search) and its arguments, each passed as one argument.
struct ToolRun {
    std::string program;
    std::vector<std::string> args;
};

// What a tool that ran left behind.
struct ToolResult {
    int exit_code = 0;
    std::string output;  // standard output and error, interleaved as written
};

// Runs the tool and waits for it to exit. Standard input is not connected.
// Fails with a plain text when it cannot be started or did not exit
// normally; a non-zero exit status is the caller's to judge.
cn::Result<ToolResult> run_tool(const ToolRun& run);

// ---- system proxy ---------------------------------------------------------

// The per-user proxy settings this platform keeps, by name, in the order in
// which they are safe to write back: each one's value as text in the
// platform's own notation, or none when the user has no value of their own.
struct ProxyValue {
    std::string name;
    std::optional<std::string> value;
    bool operator==(const ProxyValue&) const = default;
};
using ProxySettings = std::vector<ProxyValue>;

// The live settings. Fails with the settings store's own message (no usable
// store, schema missing, the tool failed).
cn::Result<ProxySettings> read_proxy_settings();
// Writes `changes` in order (a value of none removes the user's own value)
// and tells other programs. Fails as read_proxy_settings.
cn::Result<std::monostate> write_proxy_settings(const ProxySettings& changes);

// What switching on writes: the core's endpoint 127.0.0.1:10808 (on Linux as
// a SOCKS proxy; on Windows as an HTTP proxy for every protocol, so names
// are resolved by the core), and nothing left that would take traffic past
// it: no configuration script, no automatic detection. The exceptions are replaced: with
// `lan_bypass`, loopback, localhost and the private and link-local ranges
// (10.0.0.0/8, 172.16.0.0/12, 192.168.0.0/16, 169.254.0.0/16, fc00::/7,
// fe80::/10; on Windows also <local>) go direct; without it, loopback alone.
// The mode switch comes last.
ProxySettings proxy_on_settings(bool lan_bypass);
// What switching off writes when there is nothing saved to restore.
const ProxySettings& proxy_off_settings();
// Whether `live` sends traffic to 127.0.0.1:10808 as switching on left it.
bool proxy_points_at_us(const ProxySettings& live);

// The lines written to standard output after switching (end with "\n").
const std::string& proxy_on_line();
const std::string& proxy_off_line();

// ---- side processes (the core) --------------------------------------------

// The program `name` shipped beside the host in `folder`: "<name>.exe" on
// Windows, "<name>" on Linux. Fails with a plain text when it is missing.
cn::Result<std::filesystem::path> resolve_side_executable(const std::filesystem::path& folder,
                                                          std::string_view name);

// One event of a side process's output, in the order they happened. Across
// the two pipes that order is the one the reader can know: on Linux, what was
// on standard error before a standard output line was written comes before
// that line.
struct OutputEvent {
    enum class Kind { stdout_line, stderr_line, error, terminated };
    Kind kind;
    std::string text;               // the line without its line end, or the error report
    std::optional<int> exit_code;   // terminated: the exit status, if it exited normally
};

// The running process and the write end of its standard-input pipe.
// Destroying (dropping) it closes that pipe end and does not stop the process.
class ProcessHandle {
public:
    struct Impl;
    explicit ProcessHandle(std::unique_ptr<Impl> impl);
    ProcessHandle(ProcessHandle&&) noexcept;
    ProcessHandle& operator=(ProcessHandle&&) noexcept;
    ~ProcessHandle();

    // Force-terminates the process at once, without waiting for it to end.
    // Failures (already ended, no rights) are ignored.
    void kill() noexcept;
    // The operating system's process id.
    std::int64_t id() const;
    // Writes all of `bytes` to the process's standard input. A process that
    // has closed its end gives an error (never a signal). Errors as
    // os_error_text.
    cn::Result<std::monostate> write_input(std::string_view bytes);
    // Closes our end of its standard input: the process reads end-of-file.
    void close_input() noexcept;

private:
    std::unique_ptr<Impl> impl_;
};

// The process's output as a stream of events. Pipes are read only as fast as
// next() is awaited. Ends (std::nullopt) after the termination notice.
// Independent of the ProcessHandle: either may be dropped first. Dropped
// before that notice, it does not end the process, and nothing of the
// process stays behind once it ends.
class OutputEvents {
public:
    struct Impl;
    explicit OutputEvents(std::unique_ptr<Impl> impl);
    OutputEvents(OutputEvents&&) noexcept;
    OutputEvents& operator=(OutputEvents&&) noexcept;
    ~OutputEvents();

    // Must be awaited on the executor given to start_side_process.
    asio::awaitable<std::optional<OutputEvent>> next();

private:
    std::unique_ptr<Impl> impl_;
};

struct SideProcess {
    ProcessHandle handle;
    OutputEvents output;
};

// Starts `program` with `args` (UTF-8), standard streams as pipes, no console
// window, the working directory inherited. The environment is not: the
// child gets an empty one on Linux, and on Windows only SystemRoot, without
// which the system's network and crypto libraries fail to load. The output
// stream's I/O runs on `io`. Fails with a plain text.
cn::Result<SideProcess> start_side_process(const asio::any_io_executor& io,
                                           const std::filesystem::path& program,
                                           const std::vector<std::string>& args);

// ---- listening sockets -------------------------------------------------------

// Who accepts TCP connections to 127.0.0.1:`port`: `process`, some other
// process, or nobody (a listener on the wildcard address counts too).
enum class ListenerOwner { none, process, other };
ListenerOwner loopback_listener_owner(const ProcessHandle& process, std::uint16_t port);

// ---- start at login ----------------------------------------------------------

// The flag a start at login carries: the window starts hidden when the user
// keeps the program in the tray and a tray icon shows up.
inline constexpr std::string_view kHiddenStartFlag = "--hidden";

// Makes the user's session start this executable with kHiddenStartFlag, or
// no longer: on Linux the autostart entry "net.corvane.desktop.desktop" in
// $XDG_CONFIG_HOME/autostart (else ~/.config/autostart); on Windows the value
// "CorvaneNet" under HKCU\Software\Microsoft\Windows\CurrentVersion\Run.
// Turning off what is not there succeeds. Errors as os_error_text.
cn::Result<std::monostate> set_start_at_login(bool on);

}  // namespace cn::platform
