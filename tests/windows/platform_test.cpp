// The Windows platform layer against the real system (under Wine): what only
// Windows has of folders and side processes (the core double). The rows both
// platforms run are in platform_contract/.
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

TEST(WindowsFolders, DataFolderIsTheRoamingFolderWithTheIdentifier) {
    // Wine, like Windows, names the roaming folder in %APPDATA% as well.
    const char* appdata = std::getenv("APPDATA");
    ASSERT_NE(appdata, nullptr);
    EXPECT_EQ(data_folder(), fs::path(appdata) / cn::app::kIdentifier);
    EXPECT_EQ(data_folder().parent_path().filename(), "Roaming");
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

