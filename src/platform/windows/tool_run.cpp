// Running a system tool and waiting for it, on Windows.
#include <windows.h>

#include "platform/platform.h"
#include "platform/windows/child_launch.h"
#include "platform/windows/command_line.h"
#include "platform/windows/wide_text.h"

namespace cn::platform {

void run_tool(const ToolRun& run) {
    std::wstring name = win::widen(run.program);
    auto program = win::find_program(name);
    if (!program) return;  // a missing tool is not reported
    std::vector<std::wstring> args;
    for (const auto& arg : run.args) args.push_back(win::widen(arg));

    // Output goes to NUL rather than a pipe we drain: the effect is the same,
    // and a helper the tool leaves running cannot keep us waiting.
    HANDLE nul_in = CreateFileW(L"NUL", GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING, 0,
                                nullptr);
    HANDLE nul_out = CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                                 0, nullptr);
    if (nul_in != INVALID_HANDLE_VALUE && nul_out != INVALID_HANDLE_VALUE) {
        PROCESS_INFORMATION started{};
        // No creation flags: the tool's console is the tool's business.
        if (win::launch(*program, win::command_line(name, args), {nul_in, nul_out, nul_out}, 0, started) == 0) {
            CloseHandle(started.hThread);
            WaitForSingleObject(started.hProcess, INFINITE);
            CloseHandle(started.hProcess);
        }
    }
    if (nul_in != INVALID_HANDLE_VALUE) CloseHandle(nul_in);
    if (nul_out != INVALID_HANDLE_VALUE) CloseHandle(nul_out);
}

}  // namespace cn::platform
