// kioslaverc through kreadconfig/kwriteconfig (KF6 when present, else KF5),
// and KIO's "read your settings again" signal on the session bus.
#include "platform/linux/kde_proxy_store.h"

#include <gio/gio.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <sstream>

namespace cn::platform::kde {

namespace {

constexpr const char* kFile = "kioslaverc";
constexpr const char* kGroup = "Proxy Settings";
// What kreadconfig prints for a key the file does not have.
constexpr const char* kAbsent = "\x01(absent)";

bool on_path(const std::string& program) {
    const char* path = std::getenv("PATH");
    std::istringstream folders(path ? path : "/usr/bin:/bin");
    for (std::string folder; std::getline(folders, folder, ':');) {
        if (folder.empty()) continue;
        if (::access((folder + "/" + program).c_str(), X_OK) == 0) return true;
    }
    return false;
}

std::string tool(const char* job) {
    std::string six = std::string("k") + job + "config6";
    return on_path(six) ? six : std::string("k") + job + "config5";
}

cn::Result<std::string> run(const ToolRun& run) {
    auto ran = run_tool(run);
    if (!ran) return cn::Error{ran.error()};
    std::string output = ran.value().output;
    if (ran.value().exit_code != 0) {
        while (!output.empty() && (output.back() == '\n' || output.back() == '\r')) output.pop_back();
        return cn::Error{run.program + " (exit status " + std::to_string(ran.value().exit_code) +
                         (output.empty() ? ")" : "): " + output)};
    }
    return output;
}

// Plasma programs reread their proxy settings on this signal.
void tell_kio() {
    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    if (!bus) {
        // No session bus: no Plasma program that could listen either.
        g_error_free(error);
        return;
    }
    g_dbus_connection_emit_signal(bus, nullptr, "/KIO/Scheduler", "org.kde.KIO.Scheduler",
                                  "reparseSlaveConfiguration", g_variant_new("(s)", ""), nullptr);
    g_dbus_connection_flush_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
}

}  // namespace

bool in_use() {
    const char* desktops = std::getenv("XDG_CURRENT_DESKTOP");
    std::istringstream names(desktops ? desktops : "");
    for (std::string name; std::getline(names, name, ':');) {
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::toupper(c); });
        if (name == "KDE") return true;
    }
    return false;
}

cn::Result<ProxySettings> read(std::span<const Key> keys) {
    const std::string reader = tool("read");
    ProxySettings values;
    for (const auto& key : keys) {
        auto text = run({reader, {"--file", kFile, "--group", kGroup, "--key", key.key, "--default", kAbsent}});
        if (!text) return cn::Error{text.error()};
        std::string value = text.value();
        if (!value.empty() && value.back() == '\n') value.pop_back();
        if (value == kAbsent)
            values.push_back({key.name, std::nullopt});
        else
            values.push_back({key.name, value});
    }
    return values;
}

cn::Result<std::monostate> write(std::span<const Key> keys, const ProxySettings& changes) {
    if (changes.empty()) return std::monostate{};
    const std::string writer = tool("write");
    for (const auto& change : changes) {
        auto key = std::find_if(keys.begin(), keys.end(), [&](const Key& k) { return change.name == k.name; });
        if (key == keys.end()) return cn::Error{"kioslaverc: no setting named " + change.name};
        std::vector<std::string> args{"--file", kFile, "--group", kGroup, "--key", key->key};
        if (change.value)
            args.push_back(*change.value);
        else
            args.insert(args.end(), {"--delete", ""});
        if (auto done = run({writer, args}); !done) return cn::Error{done.error()};
    }
    // kwriteconfig exits 0 also when it could not write the file.
    std::vector<Key> written;
    for (const auto& change : changes)
        for (const auto& key : keys)
            if (change.name == key.name) written.push_back(key);
    auto now = read(written);
    if (!now) return cn::Error{now.error()};
    for (std::size_t i = 0; i < changes.size(); ++i)
        if (now.value()[i].value != changes[i].value)
            return cn::Error{"kioslaverc: " + writer + " did not keep " + written[i].key};
    tell_kio();
    return std::monostate{};
}

}  // namespace cn::platform::kde
