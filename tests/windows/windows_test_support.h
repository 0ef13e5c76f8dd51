#pragma once
// Helpers for the Windows tests (run under Wine): temporary folders, capture
// of standard output, environment, processes, running a coroutine.
#include <windows.h>
#include <fcntl.h>
#include <io.h>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <optional>
#include <sstream>
#include <string>
#include <thread>

#include "../support/core_double_record.h"
#include "../support/scoped_env.h"
#include "../support/stdout_capture.h"
#include "../support/temp_dir.h"
#include "platform/windows/internet_settings.h"
#include "platform/windows/wide_text.h"
#include "../tunnel/task_support.h"

namespace cn::test {

namespace fs = std::filesystem;

// The process has not ended (a process id that no longer names a process
// counts as ended).
inline bool process_running(DWORD pid) {
    HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, pid);
    if (!process) return false;
    bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
    CloseHandle(process);
    return running;
}

inline bool process_ends_within(DWORD pid, std::chrono::milliseconds limit) {
    return wait_until([pid] { return !process_running(pid); }, limit);
}

// The folder of this test executable: the core test double is copied there
// as xray.exe by the build.
inline fs::path own_folder() {
    wchar_t buffer[MAX_PATH];
    DWORD n = GetModuleFileNameW(nullptr, buffer, MAX_PATH);
    return fs::path(std::wstring(buffer, n)).parent_path();
}

// Runs a program with its standard output on a pipe; returns the output
// once it has exited.
inline std::string run_for_output(const fs::path& program, const std::wstring& args, DWORD* exit_code = nullptr) {
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    CreatePipe(&read, &write, &inherit, 0);
    SetHandleInformation(read, HANDLE_FLAG_INHERIT, 0);
    STARTUPINFOW info{};
    info.cb = sizeof info;
    info.dwFlags = STARTF_USESTDHANDLES;
    info.hStdOutput = write;
    info.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    info.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    std::wstring line = L"\"" + program.native() + L"\" " + args;
    PROCESS_INFORMATION started{};
    if (!CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &info, &started)) {
        CloseHandle(read);
        CloseHandle(write);
        return {};
    }
    CloseHandle(write);
    std::string out;
    char buffer[512];
    DWORD n;
    while (ReadFile(read, buffer, sizeof buffer, &n, nullptr) && n > 0) out.append(buffer, n);
    CloseHandle(read);
    WaitForSingleObject(started.hProcess, INFINITE);
    if (exit_code) GetExitCodeProcess(started.hProcess, exit_code);
    CloseHandle(started.hProcess);
    CloseHandle(started.hThread);
    return out;
}


// The user's Internet Settings key, as `reg` names it.
inline constexpr const char* kInternetSettings = "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings";

// A value's data under kInternetSettings as the program's own reader sees it
// (a REG_DWORD in decimal); empty when the value is missing.
inline std::string reg_query(const std::string& value) {
    auto found = cn::platform::win::internet_setting(value);
    if (!found) return {};
    auto space = found->find(' ');
    return space == std::string::npos ? std::string() : found->substr(space + 1);
}

}  // namespace cn::test
