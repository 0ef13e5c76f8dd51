// The Windows side of the shared platform contract (run under Wine).
#include "../platform_contract/platform_fixture.h"
#include "windows_test_support.h"

namespace cn::test::fixture {

std::filesystem::path core_double() { return own_folder() / "xray.exe"; }
const char* const kExecutableSuffix = ".exe";
// The test sets it through the ANSI environment calls: ASCII only.
const char* const kSayText = "hello";
std::string utf8(const std::filesystem::path& path) { return platform::win::narrow(path.native()); }
bool process_ended(std::int64_t pid) { return !process_running(static_cast<DWORD>(pid)); }
bool process_reaped(std::int64_t pid) { return process_ended(pid); }
void terminate(std::int64_t pid) {
    HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
    if (!process) return;
    TerminateProcess(process, 0);
    CloseHandle(process);
}

}  // namespace cn::test::fixture
