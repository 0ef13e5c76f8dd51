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

const char* const kTestProgram = CN_TEST_PROGRAM_NAME;

namespace {

// The system's own UTF-16 message, trimmed, as UTF-8: what os_error_text
// must say whatever the code page.
std::string system_message(DWORD code) {
    wchar_t wide[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0, wide, 512,
                             nullptr);
    std::wstring message(wide, n);
    while (!message.empty() && iswspace(message.back())) message.pop_back();
    return platform::win::narrow(message);
}

std::string error_text(DWORD code) { return system_message(code) + " (os error " + std::to_string(code) + ")"; }

const wchar_t* const kToolKey = L"Software\\CorvaneNet Test\\Tool Run";

}  // namespace

std::vector<ErrorText> error_texts() {
    return {{ERROR_FILE_NOT_FOUND, error_text(ERROR_FILE_NOT_FOUND)},
            {ERROR_ACCESS_DENIED, std::nullopt},
            {ERROR_ALREADY_EXISTS, std::nullopt},
            {WSAECONNREFUSED, std::nullopt}};
}

std::string file_fault_error(FileFault fault) {
    switch (fault) {
        case FileFault::folder_under_a_file: return error_text(ERROR_ALREADY_EXISTS);
        case FileFault::file_is_a_folder: return error_text(ERROR_ACCESS_DENIED);
        case FileFault::folder_over_a_file: return error_text(ERROR_ALREADY_EXISTS);
        case FileFault::folder_of_file_missing: return error_text(ERROR_PATH_NOT_FOUND);
    }
    return {};
}

std::string missing_program_error(const std::string& program) {
    return program + ": " + error_text(ERROR_FILE_NOT_FOUND);
}

bool opens_for_writing_elsewhere(const std::filesystem::path& path) {
    HANDLE other = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
    if (other == INVALID_HANDLE_VALUE) return false;
    CloseHandle(other);
    return true;
}

std::vector<ToolCase> tool_cases() {
    RegDeleteTreeW(HKEY_CURRENT_USER, kToolKey);
    return {
        {"the registry tool adds a value",
         {"reg", {"add", "HKCU\\Software\\CorvaneNet Test\\Tool Run", "/v", "Value", "/t", "REG_SZ", "/d", "a b \"c\"",
                  "/f"}},
         0,
         std::nullopt,
         std::nullopt,
         [] {
             wchar_t value[64] = {};
             DWORD size = sizeof value;
             return RegGetValueW(HKEY_CURRENT_USER, kToolKey, L"Value", RRF_RT_REG_SZ, nullptr, value, &size) ==
                        ERROR_SUCCESS &&
                    std::wstring(value) == L"a b \"c\"";
         }},
        // Exit status and output come back, so a refusal is a failure.
        {"the registry tool refuses a key that is not there",
         {"reg", {"query", "HKCU\\Software\\CorvaneNet Test\\Not There"}},
         1,
         std::nullopt,
         "nable to find",
         nullptr},
    };
}

std::vector<std::pair<platform::ToolRun, std::string>> failing_tools() { return {}; }

void clean_after_tools() { RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\CorvaneNet Test"); }

}  // namespace cn::test::fixture
