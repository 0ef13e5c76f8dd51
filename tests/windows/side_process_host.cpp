// Starts the core double (xray.exe beside this program) as the host does and
// ends without stopping it: "exit" returns from main, "crash" terminates
// itself. The test then checks that the core did not outlive it.
#include <windows.h>

#include <asio/io_context.hpp>

#include <cstdio>
#include <string>

#include "platform/platform.h"

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::string mode = argv[1];
    const std::string config = argv[2];
    asio::io_context io;
    auto program = cn::platform::resolve_side_executable(cn::platform::executable_folder(), "xray");
    if (!program) return 3;
    auto started = cn::platform::start_side_process(io.get_executor(), program.value(), {"run", "-c", config});
    if (!started) return 4;
    std::printf("%lld\n", static_cast<long long>(started.value().handle.id()));
    std::fflush(stdout);
    if (mode == "crash") TerminateProcess(GetCurrentProcess(), 9);
    return 0;
}
