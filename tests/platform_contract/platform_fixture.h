#pragma once
// What the shared platform contract needs from each platform's test
// program: a few facts and probes, defined once per platform
// (tests/tunnel/platform_fixture.cpp, tests/windows/platform_fixture.cpp).
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/platform.h"

namespace cn::test::fixture {

// The core test double, built for this platform.
std::filesystem::path core_double();
// "" on Linux, ".exe" on Windows: what resolve_side_executable appends.
extern const char* const kExecutableSuffix;
// A line the double prints: UTF-8 where the platform's environment carries
// it unchanged.
extern const char* const kSayText;
// A path as the program's own UTF-8 text.
std::string utf8(const std::filesystem::path& path);
// The process has ended (on Linux a zombie counts as ended)...
bool process_ended(std::int64_t pid);
// ...and left nothing behind (on Linux: reaped).
bool process_reaped(std::int64_t pid);
// Ends the process from outside, as a user or the system would.
void terminate(std::int64_t pid);


// ---- folders, files, errors, tools ----------------------------------------

// This test program's file name, as it lies in executable_folder().
extern const char* const kTestProgram;

// Error codes and what os_error_text must make of them: the exact text
// where the platform's message is known, else none (the form is checked).
struct ErrorText {
    int code;
    std::optional<std::string> text;
};
std::vector<ErrorText> error_texts();

// Faults in the file system, and the system's text for each.
enum class FileFault {
    folder_under_a_file,     // a folder asked for below a regular file
    file_is_a_folder,        // a folder opened to be written as a file
    folder_over_a_file,      // a folder asked for where a regular file is
    folder_of_file_missing,  // a file created in a folder that is not there
};
std::string file_fault_error(FileFault fault);
// The system's text for starting `program` (UTF-8) when it is not there.
std::string missing_program_error(const std::string& program);

// Another handle may open `path` for reading and writing while ours is open.
bool opens_for_writing_elsewhere(const std::filesystem::path& path);

// A tool run that succeeds or fails by its exit status, and what it leaves.
struct ToolCase {
    const char* name;
    platform::ToolRun run;
    int exit_code;
    std::optional<std::string> output;       // exactly this, when given
    std::optional<std::string> output_part;  // contains this, when given
    // What the tool did is there once run_tool returns: it waited.
    std::function<bool()> done;
};
std::vector<ToolCase> tool_cases();
// Tool runs that fail, and the text of each failure.
std::vector<std::pair<platform::ToolRun, std::string>> failing_tools();
// Undoes what tool_cases() left.
void clean_after_tools();

}  // namespace cn::test::fixture
