// The Windows platform layer against the real system (under Wine): folders,
// files, error texts, the registry tool, side processes (the core double).
#include <gtest/gtest.h>

#include <windows.h>

#include <asio/io_context.hpp>

#include "common/app_identity.h"
#include "platform/platform.h"
#include "platform/windows/wide_text.h"
#include "../support/core_double_settings.h"
#include "windows_test_support.h"

namespace fs = std::filesystem;
using namespace cn::platform;
using cn::test::TempDir;

namespace {

bool ends_with(const std::string& text, const std::string& tail) {
    return text.size() >= tail.size() && text.compare(text.size() - tail.size(), tail.size(), tail) == 0;
}

}  // namespace

TEST(WindowsFolders, DataFolderIsTheRoamingFolderWithTheIdentifier) {
    // Wine, like Windows, names the roaming folder in %APPDATA% as well.
    const char* appdata = std::getenv("APPDATA");
    ASSERT_NE(appdata, nullptr);
    EXPECT_EQ(data_folder(), fs::path(appdata) / cn::app::kIdentifier);
    EXPECT_EQ(data_folder().parent_path().filename(), "Roaming");
}

TEST(WindowsFolders, ExecutableFolderHoldsThisProgram) {
    EXPECT_TRUE(fs::exists(executable_folder() / "windows_platform_test.exe"));
}

TEST(WindowsErrors, SystemMessageThenCode) {
    for (int code : {int(ERROR_FILE_NOT_FOUND), int(ERROR_ACCESS_DENIED), int(ERROR_ALREADY_EXISTS), int(WSAECONNREFUSED)}) {
        std::string text = os_error_text(code);
        std::string tail = " (os error " + std::to_string(code) + ")";
        ASSERT_TRUE(ends_with(text, tail)) << text;
        std::string message = text.substr(0, text.size() - tail.size());
        EXPECT_FALSE(message.empty()) << code;
        EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_NE(message.back(), ' ') << text;
    }
    // Messages are UTF-8 whatever the code page: the same text as the system's
    // UTF-16 message.
    wchar_t wide[512];
    DWORD n = FormatMessageW(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, ERROR_FILE_NOT_FOUND,
                             0, wide, 512, nullptr);
    ASSERT_GT(n, 0u);
    std::wstring expected(wide, n);
    while (!expected.empty() && iswspace(expected.back())) expected.pop_back();
    EXPECT_EQ(os_error_text(ERROR_FILE_NOT_FOUND), win::narrow(expected) + " (os error 2)");
}

TEST(WindowsFolders, CreatesNestedFoldersAndReportsABlockingFile) {
    TempDir dir;
    auto nested = dir.path() / "a" / "b c" / "d";
    ASSERT_TRUE(create_folders(nested).ok());
    EXPECT_TRUE(fs::is_directory(nested));
    EXPECT_TRUE(create_folders(nested).ok()) << "an existing folder is fine";

    cn::test::write_file(dir.path() / "file", "x");
    auto blocked = create_folders(dir.path() / "file" / "sub");
    ASSERT_FALSE(blocked.ok());
    EXPECT_TRUE(ends_with(blocked.error(), ")")) << blocked.error();
    EXPECT_NE(blocked.error().find("(os error "), std::string::npos) << blocked.error();

    auto over_file = create_folders(dir.path() / "file");
    ASSERT_FALSE(over_file.ok());
    EXPECT_EQ(over_file.error(), os_error_text(ERROR_ALREADY_EXISTS));
}

TEST(WindowsFiles, WritesTruncatesAndSharesTheFile) {
    TempDir dir;
    auto path = dir.path() / "config.json";
    cn::test::write_file(path, std::string(1000, 'x'));
    {
        auto created = WritableFile::create(path);
        ASSERT_TRUE(created.ok()) << created.error();
        WritableFile file = std::move(created).value();
        ASSERT_TRUE(file.write_all("{\"a\":\"ü\"}").ok());
        // Others may read it while it is open.
        EXPECT_EQ(cn::test::read_file(path), "{\"a\":\"ü\"}");
        HANDLE other = CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
                                   FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
        EXPECT_NE(other, INVALID_HANDLE_VALUE);
        CloseHandle(other);
    }
    EXPECT_EQ(cn::test::read_file(path), "{\"a\":\"ü\"}");

    auto missing = WritableFile::create(dir.path() / "no such folder" / "config.json");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), os_error_text(ERROR_PATH_NOT_FOUND));
}

TEST(WindowsTools, RunsTheRegistryToolAndWaitsForIt) {
    const wchar_t* key = L"Software\\CorvaneNet Test\\Tool Run";
    RegDeleteTreeW(HKEY_CURRENT_USER, key);
    auto added = run_tool({"reg", {"add", "HKCU\\Software\\CorvaneNet Test\\Tool Run", "/v", "Value", "/t",
                                   "REG_SZ", "/d", "a b \"c\"", "/f"}});
    ASSERT_TRUE(added.ok()) << added.error();
    EXPECT_EQ(added.value().exit_code, 0);
    // Already there when run_tool returns: it waited.
    wchar_t value[64] = {};
    DWORD size = sizeof value;
    ASSERT_EQ(RegGetValueW(HKEY_CURRENT_USER, key, L"Value", RRF_RT_REG_SZ, nullptr, value, &size), ERROR_SUCCESS);
    EXPECT_EQ(std::wstring(value), L"a b \"c\"");
    RegDeleteTreeW(HKEY_CURRENT_USER, L"Software\\CorvaneNet Test");

    auto missing = run_tool({"no-such-tool-here", {"x"}});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error(), "no-such-tool-here: " + os_error_text(ERROR_FILE_NOT_FOUND));

    // Exit status and output come back, so a refusal is a failure.
    auto refused = run_tool({"reg", {"query", "HKCU\\Software\\CorvaneNet Test\\Not There"}});
    ASSERT_TRUE(refused.ok()) << refused.error();
    EXPECT_EQ(refused.value().exit_code, 1);
    EXPECT_NE(refused.value().output.find("nable to find"), std::string::npos) << refused.value().output;
}

TEST(WindowsSideProcess, CoreDoesNotOutliveItsHost) {
    for (const char* mode : {"exit", "crash"}) {
        TempDir dir;
        auto config = dir.path() / "config.json";
        cn::test::write_file(config, "{}");
        DWORD exit_code = 0;
        std::string out = cn::test::run_for_output(cn::test::own_folder() / "windows_side_process_host.exe",
                                         win::widen(std::string(mode)) + L" \"" + config.native() + L"\"", &exit_code);
        ASSERT_FALSE(out.empty()) << mode << " exit " << exit_code;
        auto pid = static_cast<DWORD>(std::stoul(out));
        EXPECT_TRUE(cn::test::process_ends_within(pid, std::chrono::milliseconds(5000))) << mode;
        if (cn::test::process_running(pid)) {
            HANDLE left = OpenProcess(PROCESS_TERMINATE, FALSE, pid);
            TerminateProcess(left, 0);
            CloseHandle(left);
        }
    }
}

