// Helper for the parent-death test: starts the program given as argv[1]
// ("run", and "-c" argv[2] when given) as a side process from a thread that ends right away, prints the child's pid,
// and then lives until it is killed.
#include <asio/io_context.hpp>

#include <chrono>
#include <cstdio>
#include <thread>

#include "platform/platform.h"

int main(int argc, char** argv) {
    if (argc < 2) return 2;
    asio::io_context io;
    std::optional<cn::platform::SideProcess> process;
    std::thread starter([&] {
        std::vector<std::string> args{"run"};
        if (argc > 2) args.insert(args.end(), {"-c", argv[2]});
        auto started = cn::platform::start_side_process(io.get_executor(), argv[1], args);
        if (started) process.emplace(std::move(started).value());
    });
    starter.join();
    if (!process) return 1;
    std::printf("%lld\n", static_cast<long long>(process->handle.id()));
    std::fflush(stdout);
    for (;;) std::this_thread::sleep_for(std::chrono::hours(1));
}
