// Running a system tool and waiting for it, on Windows.
#include <windows.h>

#include "platform/platform.h"
#include "platform/windows/child_launch.h"
#include "platform/windows/command_line.h"
#include "platform/windows/wide_text.h"

namespace cn::platform {

namespace {

void take_available(HANDLE pipe, std::string& into) {
    for (;;) {
        DWORD available = 0;
        if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr) || available == 0) return;
        char buffer[4096];
        DWORD n = 0;
        if (!ReadFile(pipe, buffer, available < sizeof buffer ? available : sizeof buffer, &n, nullptr) || n == 0)
            return;
        into.append(buffer, n);
    }
}

}  // namespace

cn::Result<ToolResult> run_tool(const ToolRun& run) {
    std::wstring name = win::widen(run.program);
    auto program = win::find_program(name);
    if (!program) return cn::Error{run.program + ": " + os_error_text(ERROR_FILE_NOT_FOUND)};
    std::vector<std::wstring> args;
    for (const auto& arg : run.args) args.push_back(win::widen(arg));

    HANDLE nul_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    HANDLE read_end = nullptr, write_end = nullptr;
    if (nul_in == INVALID_HANDLE_VALUE || !CreatePipe(&read_end, &write_end, nullptr, 0)) {
        DWORD code = GetLastError();
        if (nul_in != INVALID_HANDLE_VALUE) CloseHandle(nul_in);
        return cn::Error{run.program + ": " + os_error_text(static_cast<int>(code))};
    }
    PROCESS_INFORMATION started{};
    // No creation flags: the tool's console is the tool's business.
    DWORD failed = win::launch(*program, win::command_line(name, args), {nul_in, write_end, write_end}, 0, started);
    CloseHandle(nul_in);
    CloseHandle(write_end);
    if (failed != 0) {
        CloseHandle(read_end);
        return cn::Error{run.program + ": " + os_error_text(static_cast<int>(failed))};
    }
    CloseHandle(started.hThread);

    // Read while it runs; once it has exited, take what is left and stop, so
    // a helper it left holding the pipe cannot keep us waiting.
    ToolResult result;
    while (WaitForSingleObject(started.hProcess, 10) == WAIT_TIMEOUT) take_available(read_end, result.output);
    take_available(read_end, result.output);
    DWORD code = 0;
    GetExitCodeProcess(started.hProcess, &code);
    CloseHandle(started.hProcess);
    CloseHandle(read_end);
    result.exit_code = static_cast<int>(code);
    return result;
}

}  // namespace cn::platform
