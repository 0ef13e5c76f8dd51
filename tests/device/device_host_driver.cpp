// The host's tunnel layer without its window, for the namespace test and the
// benchmark: the program's own command table (start_vpn, stop_vpn,
// vpn_status) on the real runtime, and the window-destroyed handler for a
// close. One command a line on standard input, one answer a line on
// standard output:
//   mode proxy|device on|off       the settings a start reads (kill switch)
//   CMD JSON_ARGS                  a command  -> "answer CMD {"ok":...}" / {"error":"..."},
//                                  then "took CMD MS" (dispatch to answer)
//   close                          the window closes -> "closed", exit 0
// End of input and SIGTERM/SIGINT/SIGHUP close as the host does. The
// core-lost event is written as "event NAME PAYLOAD".
//   device_host_driver EXE_FOLDER DATA_FOLDER PKEXEC
#include <signal.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "main/command_table.h"
#include "main/window_destroyed.h"

namespace {

std::mutex out_mutex;

void say(const std::string& line) {
    std::lock_guard lock(out_mutex);
    std::cout << line << std::endl;
}

}  // namespace

int main(int argc, char** argv) {
    using namespace cn;
    if (argc != 4) {
        std::fprintf(stderr, "usage: device_host_driver EXE_FOLDER DATA_FOLDER PKEXEC\n");
        return 2;
    }
    // As in the host: these end the window, and the handler runs once.
    sigset_t ending;
    sigemptyset(&ending);
    for (int s : {SIGTERM, SIGINT, SIGHUP}) sigaddset(&ending, s);
    pthread_sigmask(SIG_BLOCK, &ending, nullptr);
    ::signal(SIGPIPE, SIG_IGN);

    static tunnel::VpnState state;
    static host::HostEvents events;
    static tunnel::Runtime runtime;
    host::Dispatcher dispatcher;
    events.attach([](const std::string& name, const host::Json& payload) { say("event " + name + " " + payload.dump()); });

    std::atomic<bool> device{false}, kill_switch{true};
    tunnel::TunnelEnv env{argv[2], argv[1], argv[3]};
    host::add_command_table(dispatcher, runtime, state, env, events, [] { return false; }, [&] {
        return host::ModeChoice{device ? tunnel::TunnelMode::device : tunnel::TunnelMode::proxy, kill_switch};
    });

    std::mutex closing;
    bool closed = false;
    auto close_window = [&] {
        std::lock_guard lock(closing);
        if (closed) return;
        closed = true;
        events.detach();
        const bool in_time = host::on_window_destroyed(runtime, state);
        runtime.stop();
        runtime.join();
        if (!in_time) tunnel::disable_system_proxy_silently();
        say("closed");
        std::fflush(stdout);
        std::_Exit(0);
    };
    std::thread([&] {
        int signal = 0;
        sigwait(&ending, &signal);
        close_window();
    }).detach();

    const host::Caller app{"main", "app://localhost/"};
    std::string line;
    while (std::getline(std::cin, line)) {
        if (line == "close") break;
        if (line.rfind("mode ", 0) == 0) {
            device = line.find("device") != std::string::npos;
            kill_switch = line.find(" off") == std::string::npos;
            say("mode set");
            continue;
        }
        const auto space = line.find(' ');
        const std::string name = line.substr(0, space);
        host::Json args = space == std::string::npos ? host::Json::object() : host::Json::parse(line.substr(space + 1));
        const auto sent = std::chrono::steady_clock::now();
        dispatcher.dispatch(name, args, app, [name, sent](host::Answer answer) {
            const auto took = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - sent);
            say("answer " + name + " " +
                (answer ? host::Json{{"ok", answer.value()}} : host::Json{{"error", answer.error()}}).dump() +
                "\ntook " + name + " " + std::to_string(took.count()));
        });
    }
    close_window();
}
