// Folders, files, error texts and tool runs of platform.h, one body for both
// platforms: each platform test program links this with its fixture
// (platform_fixture.h), which names the system's texts and the tools it has.
#include <gtest/gtest.h>

#include "../support/stdout_capture.h"
#include "../support/temp_dir.h"
#include "../tunnel/task_support.h"
#include "platform/platform.h"
#include "platform_fixture.h"

namespace fs = std::filesystem;
using namespace cn::platform;
namespace fixture = cn::test::fixture;
using cn::test::TempDir;
using fixture::FileFault;

TEST(PlatformFoldersContract, ExecutableFolderHoldsThisTest) {
    EXPECT_TRUE(fs::exists(executable_folder() / fixture::kTestProgram));
}

TEST(PlatformErrorsContract, SystemMessageThenCode) {
    for (const auto& [code, expected] : fixture::error_texts()) {
        SCOPED_TRACE(code);
        const std::string text = os_error_text(code);
        if (expected) {
            EXPECT_EQ(text, *expected);
        }
        const std::string tail = " (os error " + std::to_string(code) + ")";
        ASSERT_GT(text.size(), tail.size()) << text;
        ASSERT_EQ(text.substr(text.size() - tail.size()), tail) << text;
        const std::string message = text.substr(0, text.size() - tail.size());
        EXPECT_EQ(message.find_first_of("\r\n"), std::string::npos) << text;
        EXPECT_NE(message.back(), ' ') << text;
    }
}

TEST(PlatformFoldersContract, CreatesNestedFoldersAndReportsABlockingFile) {
    TempDir dir;
    cn::test::write_file(dir.path() / "plain", "x");

    auto nested = create_folders(dir.path() / "a" / "b c" / "d");
    EXPECT_TRUE(nested) << nested.error();
    EXPECT_TRUE(fs::is_directory(dir.path() / "a" / "b c" / "d"));
    EXPECT_TRUE(create_folders(dir.path() / "a" / "b c" / "d")) << "an existing folder is fine";
    EXPECT_TRUE(create_folders(dir.path() / "a" / "b c")) << "and so is one of its parents";

    auto under_file = create_folders(dir.path() / "plain" / "sub");
    ASSERT_FALSE(under_file);
    EXPECT_EQ(under_file.error(), fixture::file_fault_error(FileFault::folder_under_a_file));
    auto over_file = create_folders(dir.path() / "plain");
    ASSERT_FALSE(over_file);
    EXPECT_EQ(over_file.error(), fixture::file_fault_error(FileFault::folder_over_a_file));
}

TEST(PlatformFilesContract, WritableFileReplacesTheWholeContentAndIsShared) {
    TempDir dir;
    auto path = dir.path() / "config.json";
    cn::test::write_file(path, "a much longer previous content" + std::string(1000, 'x'));
    {
        auto file = WritableFile::create(path);
        ASSERT_TRUE(file) << file.error();
        auto f = std::move(file).value();
        EXPECT_TRUE(f.write_all("{\"new\":\"ü\"}"));
        // Others may read and write it while it is open.
        EXPECT_EQ(cn::test::read_file(path), "{\"new\":\"ü\"}");
        EXPECT_TRUE(fixture::opens_for_writing_elsewhere(path));
    }
    EXPECT_EQ(cn::test::read_file(path), "{\"new\":\"ü\"}");

    auto missing = WritableFile::create(dir.path() / "none" / "config.json");
    ASSERT_FALSE(missing);
    EXPECT_EQ(missing.error(), fixture::file_fault_error(FileFault::folder_of_file_missing));
}

TEST(PlatformToolsContract, RunToolWaitsAndReportsStatusAndOutput) {
    cn::test::StdoutCapture capture;
    for (const auto& c : fixture::tool_cases()) {
        SCOPED_TRACE(c.name);
        auto ran = run_tool(c.run);
        if (c.done) {
            EXPECT_TRUE(c.done()) << "run_tool returned before the tool had done its work";
        }
        ASSERT_TRUE(ran) << ran.error();
        EXPECT_EQ(ran.value().exit_code, c.exit_code);
        if (c.output) {
            EXPECT_EQ(ran.value().output, *c.output);
        }
        if (c.output_part) {
            EXPECT_NE(ran.value().output.find(*c.output_part), std::string::npos) << ran.value().output;
        }
    }
    fixture::clean_after_tools();

    auto failing = fixture::failing_tools();
    failing.push_back({{"cn-no-such-tool-anywhere", {"x"}}, "cn-no-such-tool-anywhere: " + os_error_text(2)});
    for (const auto& [run, error] : failing) {
        SCOPED_TRACE(run.program);
        auto failed = run_tool(run);
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error(), error);
    }
    // Nothing of the tools' output reaches ours.
    EXPECT_EQ(capture.text(), "");
}
