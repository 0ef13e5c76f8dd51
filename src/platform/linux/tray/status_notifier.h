#pragma once
// A tray icon on Linux: a StatusNotifierItem with a com.canonical.dbusmenu
// menu, spoken over GIO's D-Bus directly. Registers with
// org.kde.StatusNotifierWatcher whenever one is on the session bus, so the
// icon comes back when the panel restarts. Lives on the main context of the
// thread that starts it; every callback runs there.
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace cn::platform::tray {

// One icon picture: ARGB32, 4 bytes a pixel in network byte order.
struct Pixmap {
    int width = 0;
    int height = 0;
    std::string argb;
};

// A menu entry; its id is the index in ItemConfig::menu plus one. An empty
// label makes a separator.
struct MenuEntry {
    std::string label;
};

struct ItemConfig {
    std::string id;         // the application's identifier
    std::string title;      // the product name
    std::string icon_name;  // an icon of the theme, if installed
    std::vector<Pixmap> pixmaps;
    std::vector<MenuEntry> menu;
};

struct ItemCallbacks {
    std::function<void()> activate;               // a primary click on the icon
    std::function<void(std::size_t index)> menu;  // a menu entry chosen, by its index
    std::function<void(bool shown)> shown;        // a watcher took the item, or it went away
    std::function<void()> unavailable;            // no session bus, or the objects could not be made
};

class StatusNotifierItem {
public:
    struct Impl;
    // Starts connecting to the session bus; nothing is shown until a watcher
    // answers. Never blocks.
    StatusNotifierItem(ItemConfig config, ItemCallbacks callbacks);
    ~StatusNotifierItem();
    StatusNotifierItem(const StatusNotifierItem&) = delete;
    StatusNotifierItem& operator=(const StatusNotifierItem&) = delete;

    // Whether a watcher holds the item now.
    bool shown() const;
    // The bus name the item is published under, once it has one.
    std::string bus_name() const;

private:
    std::shared_ptr<Impl> impl_;
};

// Object paths and names of the protocols.
inline constexpr const char* kItemPath = "/StatusNotifierItem";
inline constexpr const char* kMenuPath = "/MenuBar";
inline constexpr const char* kWatcherName = "org.kde.StatusNotifierWatcher";
inline constexpr const char* kWatcherPath = "/StatusNotifierWatcher";

}  // namespace cn::platform::tray
