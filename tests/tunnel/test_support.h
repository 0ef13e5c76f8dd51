#pragma once
// Helpers shared by the Linux tunnel tests: temporary folders, standard
// output capture, process and settings probes.
#include <fcntl.h>
#include <unistd.h>

#include <asio/awaitable.hpp>
#include <asio/co_spawn.hpp>
#include <asio/detached.hpp>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>

#include "task_support.h"
#include "../support/socks_probe.h"
#include "../support/stdout_capture.h"
#include "../support/temp_dir.h"

namespace cn::test {

namespace fs = std::filesystem;

// The process exists and is not a zombie.
inline bool process_running(long pid) {
    std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
    if (!stat) return false;
    std::string text((std::istreambuf_iterator<char>(stat)), {});
    auto close = text.rfind(')');
    if (close == std::string::npos || close + 2 >= text.size()) return false;
    char state = text[close + 2];
    return state != 'Z' && state != 'X';
}

// The process is gone entirely: ended and reaped.
inline bool process_gone(long pid) { return !fs::exists("/proc/" + std::to_string(pid)); }

inline std::string command_output(const std::string& command) {
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[256];
        while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
        ::pclose(pipe);
    }
    while (!out.empty() && (out.back() == '\n' || out.back() == '\r')) out.pop_back();
    return out;
}

// Points GSettings at a keyfile under a private XDG_CONFIG_HOME for this
// test process, so the real `gsettings` tool never touches the user's own.
inline const fs::path& use_private_settings() {
    static TempDir* home = [] {
        auto* dir = new TempDir;
        ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
        ::setenv("XDG_CONFIG_HOME", dir->path().c_str(), 1);
        return dir;
    }();
    return home->path();
}

inline std::string gsettings_get(const std::string& schema, const std::string& key) {
    return command_output("gsettings get " + schema + " " + key + " 2>&1");
}

inline void gsettings_set(const std::string& schema, const std::string& key, const std::string& value) {
    command_output("gsettings set " + schema + " " + key + " \"" + value + "\" 2>&1");
}

}  // namespace cn::test
