#pragma once
// What the shared platform contract needs from each platform's test
// program: a few facts and probes, defined once per platform
// (tests/tunnel/platform_fixture.cpp, tests/windows/platform_fixture.cpp).
#include <cstdint>
#include <filesystem>
#include <string>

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

}  // namespace cn::test::fixture
