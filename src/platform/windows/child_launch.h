#pragma once
// Starting a child process with exactly the standard handles it is given.
#include <windows.h>

#include <filesystem>
#include <optional>
#include <string>

namespace cn::platform::win {

// The child's standard input, output and error. The handles need not be
// inheritable: only these three are passed on, and only for the launch.
struct ChildStreams {
    HANDLE input;
    HANDLE output;
    HANDLE error;
};

// CreateProcessW(application, command_line) with `flags`. On success fills
// `started` (the caller closes its handles) and returns 0, else the error code.
// `environment`, when given, is the child's whole environment block
// ("NAME=value" entries, each ending in L'\0', then one more L'\0');
// otherwise the child inherits ours.
DWORD launch(const std::filesystem::path& application, std::wstring command_line, const ChildStreams& streams,
             DWORD flags, PROCESS_INFORMATION& started, const std::wstring* environment = nullptr);

// A program given by bare name, as the standard search finds it: the
// executable's folder, the system folders, then PATH (".exe" added when the
// name has no extension). The current folder is not searched, so a file
// planted there cannot stand in for a system tool.
std::optional<std::filesystem::path> find_program(const std::wstring& name);

// `file` in the system folder (System32), for the system's own tools: a
// program of that name beside ours or on PATH is never taken for it.
std::filesystem::path system_program(const std::wstring& file);

}  // namespace cn::platform::win
