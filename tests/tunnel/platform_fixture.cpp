// The Linux side of the shared platform contract.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>

#include "../platform_contract/platform_fixture.h"
#include "test_support.h"

namespace cn::test::fixture {

std::filesystem::path core_double() { return CN_CORE_DOUBLE_PATH; }
const char* const kExecutableSuffix = "";
const char* const kSayText = "hello там";
std::string utf8(const std::filesystem::path& path) { return path.string(); }
bool process_ended(std::int64_t pid) { return !process_running(static_cast<long>(pid)); }
bool process_reaped(std::int64_t pid) { return process_gone(static_cast<long>(pid)); }
void terminate(std::int64_t pid) { ::kill(static_cast<pid_t>(pid), SIGKILL); }

const char* const kTestProgram = CN_TEST_PROGRAM_NAME;

std::vector<ErrorText> error_texts() { return {{2, "No such file or directory (os error 2)"}}; }

std::string file_fault_error(FileFault fault) {
    switch (fault) {
        case FileFault::folder_under_a_file: return "Not a directory (os error 20)";
        case FileFault::file_is_a_folder: return "Is a directory (os error 21)";
        case FileFault::folder_over_a_file: return "File exists (os error 17)";
        case FileFault::folder_of_file_missing: return "No such file or directory (os error 2)";
    }
    return {};
}

std::string missing_program_error(const std::string& program) {
    return program + ": No such file or directory (os error 2)";
}

bool opens_for_writing_elsewhere(const std::filesystem::path& path) {
    int fd = ::open(path.c_str(), O_RDWR | O_CLOEXEC);
    if (fd < 0) return false;
    ::close(fd);
    return true;
}

namespace {

TempDir& tool_dir() {
    static TempDir dir;
    return dir;
}

}  // namespace

std::vector<ToolCase> tool_cases() {
    const auto marker = tool_dir().path() / "ran";
    std::filesystem::remove(marker);  // a repeated run starts without it
    return {
        {"prints on both streams, then exits 3",
         {"sh", {"-c", "echo visible; echo also >&2; sleep 0.2; touch '" + marker.string() + "'; exit 3"}},
         3,
         "visible\nalso\n",
         std::nullopt,
         [marker] { return std::filesystem::exists(marker); }},
        // A helper left running with the output pipe open does not hold us up.
        {"leaves a helper running", {"sh", {"-c", "sleep 30 & echo left"}}, 0, std::nullopt, std::nullopt, nullptr},
    };
}

std::vector<std::pair<platform::ToolRun, std::string>> failing_tools() {
    return {{{"sh", {"-c", "kill -9 $$"}}, "sh was ended by signal 9"}};
}

void clean_after_tools() {}

}  // namespace cn::test::fixture
