#pragma once
// What the shared proxy-custody contract needs from each platform's test
// program (tests/proxy/proxy_custody_test.cpp on Linux,
// tests/windows/proxy_custody_test.cpp on Windows): the user's earlier
// settings to start from, how the settings look from outside, and the
// switch run in a process of its own.
#include <cstddef>
#include <cstdint>
#include <string>

namespace cn::test::custody {

// The switch lines as this platform writes them.
extern const std::string kOnLine;
extern const std::string kOffLine;

// Once before the first row: a private settings store where the platform
// needs one.
void prepare_suite();
// Before each row: the store's defaults, no data folder or saved file.
void reset();
// How many earlier settings there are, their names, and setting one the way
// the user's own tools would (from another process or the system's API).
std::size_t earlier_count();
std::string earlier_name(std::size_t earlier);
void arrange(std::size_t earlier);
// Every value the switch saves, as other programs and the store see it.
std::string snapshot();
// While on: ours everywhere, nothing that could carry traffic past it.
void expect_ours(const std::string& where);

// The switch host in a process of its own, switched on and waiting; returns
// its process id once it is on (0 when it did not get there).
std::int64_t start_host_on_and_wait();
// Ends it as the system would end a crashed program, and waits until gone.
void kill_host(std::int64_t pid);
struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};
// One job of the switch host ("recover", "off", ...) in a process of its own.
Ran switch_host(const std::string& job);

}  // namespace cn::test::custody
