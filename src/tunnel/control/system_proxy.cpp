// The system proxy switch: the user's own settings are saved to a private
// file before ours go on, and put back from it when ours go off.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <sstream>

#include "tunnel/control/saved_proxy.h"
#include "tunnel/control/tunnel.h"

namespace cn::tunnel {

namespace {

namespace fs = std::filesystem;

// Workers switch under the VpnState lock, the window handler without it.
std::mutex switching;

fs::path saved_path() { return platform::data_folder() / "proxy-saved.json"; }

void say(const std::string& line) {
    std::fwrite(line.data(), 1, line.size(), stdout);
    std::fflush(stdout);
}

void complain(const std::string& text) {
    std::fprintf(stderr, "Не удалось вернуть системный прокси: %s\n", text.c_str());
    std::fflush(stderr);
}

// nullopt: nothing saved.
cn::Result<std::optional<platform::ProxySettings>> load_saved() {
    std::error_code ec;
    if (!fs::exists(saved_path(), ec)) return std::optional<platform::ProxySettings>{};
    std::ifstream in(saved_path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    auto saved = decode_saved_proxy(text.str());
    if (!saved) return cn::Error{saved_path().string() + ": " + saved.error()};
    return std::optional<platform::ProxySettings>{std::move(saved).value()};
}

// Puts back what was saved and drops the file; with nothing saved, switches
// off only settings that are ours, so a proxy of the user's own is kept.
cn::Result<std::monostate> switch_off() {
    auto live = platform::read_proxy_settings();
    if (!live) return cn::Error{live.error()};
    auto saved = load_saved();
    if (saved && saved.value()) {
        auto restored = platform::write_proxy_settings(proxy_changes(live.value(), *saved.value()));
        // Kept when the store refused it: the next start tries again.
        if (!restored) return restored;
        std::error_code ec;
        fs::remove(saved_path(), ec);
        return std::monostate{};
    }
    std::optional<cn::Error> unreadable;
    if (!saved) {
        unreadable = cn::Error{saved.error()};
        std::error_code ec;
        fs::remove(saved_path(), ec);
    }
    if (platform::proxy_points_at_us(live.value())) {
        auto off = platform::write_proxy_settings(proxy_changes(live.value(), platform::proxy_off_settings()));
        if (!off) return off;
    }
    if (unreadable) return *unreadable;
    return std::monostate{};
}

}  // namespace

cn::Result<std::monostate> enable_system_proxy() {
    std::lock_guard lock(switching);
    const std::string failed = "Не удалось включить системный прокси: ";
    auto live = platform::read_proxy_settings();
    if (!live) return cn::Error{failed + live.error()};

    bool saved_now = false;
    std::error_code ec;
    if (!fs::exists(saved_path(), ec) && !platform::proxy_points_at_us(live.value())) {
        if (auto made = platform::create_folders(platform::data_folder()); !made)
            return cn::Error{failed + made.error()};
        if (auto written = platform::write_private_file(saved_path(), encode_saved_proxy(live.value())); !written)
            return cn::Error{failed + written.error()};
        saved_now = true;
    }

    if (auto on = platform::write_proxy_settings(proxy_changes(live.value(), platform::proxy_on_settings())); !on) {
        // Whatever part went through is undone.
        if (auto now = platform::read_proxy_settings(); now)
            (void)platform::write_proxy_settings(proxy_changes(now.value(), live.value()));
        if (saved_now) fs::remove(saved_path(), ec);
        return cn::Error{failed + on.error()};
    }
    say(platform::proxy_on_line());
    return std::monostate{};
}

void disable_system_proxy() {
    std::lock_guard lock(switching);
    if (auto off = switch_off(); !off) complain(off.error());
    say(platform::proxy_off_line());
}

void disable_system_proxy_silently() {
    std::lock_guard lock(switching);
    if (auto off = switch_off(); !off) complain(off.error());
}

void recover_system_proxy() {
    std::lock_guard lock(switching);
    std::error_code ec;
    bool saved = fs::exists(saved_path(), ec);
    if (!saved) {
        auto live = platform::read_proxy_settings();
        if (!live || !platform::proxy_points_at_us(live.value())) return;
    }
    if (auto off = switch_off(); !off) complain(off.error());
    say(platform::proxy_off_line());
}

}  // namespace cn::tunnel
