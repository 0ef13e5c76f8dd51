#pragma once
// A test double of org.kde.StatusNotifierWatcher (the panel's side of the
// tray): it owns the watcher's name on its own bus connection and records
// every item that registers. It stands in for a desktop panel, which the
// test machine does not have. GIO only; callbacks on the thread-default
// main context.
#include <gio/gio.h>

#include <string>
#include <vector>

namespace cn::test {

class WatcherDouble {
public:
    // Connects to `address` (the private session bus) and takes the name.
    explicit WatcherDouble(const std::string& address);
    // Closes its connection: the name goes, as when a panel exits.
    ~WatcherDouble();
    WatcherDouble(const WatcherDouble&) = delete;
    WatcherDouble& operator=(const WatcherDouble&) = delete;

    bool owns_name() const { return owned_; }
    const std::vector<std::string>& registered() const { return registered_; }
    GDBusConnection* connection() const { return bus_; }

private:
    static void on_call(GDBusConnection*, const char* sender, const char*, const char*, const char* method,
                        GVariant* params, GDBusMethodInvocation* call, gpointer data);
    static void on_acquired(GDBusConnection*, const char*, gpointer data);

    GDBusConnection* bus_ = nullptr;
    GDBusNodeInfo* node_ = nullptr;
    guint object_ = 0;
    guint own_ = 0;
    bool owned_ = false;
    std::vector<std::string> registered_;
};

}  // namespace cn::test
