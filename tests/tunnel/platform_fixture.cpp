// The Linux side of the shared platform contract.
#include <signal.h>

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

}  // namespace cn::test::fixture
