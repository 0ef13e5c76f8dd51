// The system proxy switch: the user's own settings are saved to a private
// file before ours go on, and put back from it when ours go off.
#include <cstdio>
#include <filesystem>
#include <mutex>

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

// Written by us, it is a few hundred bytes.
constexpr std::size_t kSavedLimit = 64 * 1024;

// nullopt: nothing saved. Only a private regular file of the user's, naming
// the settings `live` has, counts.
cn::Result<std::optional<platform::ProxySettings>> load_saved(const platform::ProxySettings& live) {
    using Saved = std::optional<platform::ProxySettings>;
    auto text = platform::read_private_file(saved_path(), kSavedLimit);
    if (!text) return cn::Error{saved_path().string() + ": " + text.error()};
    if (!text.value()) return Saved{};
    auto saved = decode_saved_proxy(*text.value());
    if (!saved) return cn::Error{saved_path().string() + ": " + saved.error()};
    if (auto named = check_saved_names(saved.value(), live); !named)
        return cn::Error{saved_path().string() + ": " + named.error()};
    return Saved{std::move(saved).value()};
}

// A file we cannot use is kept for the user to look at, out of the way of
// the next switch-on.
void put_aside(const std::string& problem) {
    std::error_code ec;
    auto aside = saved_path();
    aside += ".broken";
    fs::remove(aside, ec);
    fs::rename(saved_path(), aside, ec);
    complain(problem + (ec ? "" : " (kept as " + aside.filename().string() + ")"));
}

// Puts back what was saved and drops the file; with nothing saved, switches
// off only settings that are ours, so a proxy of the user's own is kept.
// A broken file is put aside and ours still go off.
cn::Result<std::monostate> switch_off() {
    auto live = platform::read_proxy_settings();
    if (!live) return cn::Error{live.error()};
    auto saved = load_saved(live.value());
    if (saved && saved.value()) {
        auto restored = platform::write_proxy_settings(proxy_changes(live.value(), *saved.value()));
        // Kept when the store refused it: the next start tries again.
        if (!restored) return restored;
        std::error_code ec;
        fs::remove(saved_path(), ec);
        return std::monostate{};
    }
    if (!saved) put_aside(saved.error());
    if (platform::proxy_points_at_us(live.value()))
        return platform::write_proxy_settings(proxy_changes(live.value(), platform::proxy_off_settings()));
    return std::monostate{};
}

// The switch-off line, or the failure line in its place; the failure is
// returned too.
cn::Result<std::monostate> switch_off_and_say() {
    auto off = switch_off();
    if (!off) {
        const std::string text = "Не удалось выключить системный прокси: " + off.error();
        say(text + "\n");
        return cn::Error{text};
    }
    say(platform::proxy_off_line());
    return off;
}

}  // namespace

cn::Result<std::monostate> enable_system_proxy(bool lan_bypass) {
    std::lock_guard lock(switching);
    const std::string failed = "Не удалось включить системный прокси: ";
    auto live = platform::read_proxy_settings();
    if (!live) return cn::Error{failed + live.error()};

    bool saved_now = false;
    std::error_code ec;
    if (!fs::exists(fs::symlink_status(saved_path(), ec)) && !platform::proxy_points_at_us(live.value())) {
        if (auto made = platform::create_folders(platform::data_folder()); !made)
            return cn::Error{failed + made.error()};
        if (auto written = platform::write_private_file(saved_path(), encode_saved_proxy(live.value())); !written)
            return cn::Error{failed + written.error()};
        saved_now = true;
    }

    if (auto on = platform::write_proxy_settings(proxy_changes(live.value(), platform::proxy_on_settings(lan_bypass))); !on) {
        // Whatever part went through is undone.
        if (auto now = platform::read_proxy_settings(); now)
            (void)platform::write_proxy_settings(proxy_changes(now.value(), live.value()));
        if (saved_now) fs::remove(saved_path(), ec);
        return cn::Error{failed + on.error()};
    }
    say(platform::proxy_on_line());
    return std::monostate{};
}

cn::Result<std::monostate> disable_system_proxy() {
    std::lock_guard lock(switching);
    return switch_off_and_say();
}

void disable_system_proxy_silently() {
    std::lock_guard lock(switching);
    if (auto off = switch_off(); !off) complain(off.error());
}

void recover_system_proxy() {
    std::lock_guard lock(switching);
    std::error_code ec;
    bool saved = fs::exists(fs::symlink_status(saved_path(), ec));
    if (!saved) {
        auto live = platform::read_proxy_settings();
        if (!live || !platform::proxy_points_at_us(live.value())) return;
    }
    (void)switch_off_and_say();
}

}  // namespace cn::tunnel
