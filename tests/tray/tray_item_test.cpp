// The tray icon's D-Bus side on a private session bus (ctest runs this under
// dbus-run-session), with a watcher double standing in for the panel: the
// item registers, registers again when the watcher comes back, answers the
// properties a panel reads, and its menu's clicks reach the callbacks.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "platform/linux/tray/status_notifier.h"
#include "watcher_double.h"

namespace {

using cn::platform::tray::ItemCallbacks;
using cn::platform::tray::ItemConfig;
using cn::platform::tray::StatusNotifierItem;
using cn::test::WatcherDouble;

std::string bus_address() {
    const char* address = std::getenv("DBUS_SESSION_BUS_ADDRESS");
    return address ? address : "";
}

// Runs the main context until `done` holds; 60 s is a bound a healthy run
// never nears.
bool spin_until(const std::function<bool()>& done) {
    const auto limit = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!done()) {
        if (std::chrono::steady_clock::now() > limit) return false;
        if (!g_main_context_iteration(nullptr, FALSE)) g_usleep(1000);
    }
    return true;
}

const char* const kNoNames[] = {nullptr};

struct Recorded {
    int activations = 0;
    std::vector<std::size_t> chosen;
    std::vector<bool> shown;
};

ItemConfig test_config() {
    ItemConfig config;
    config.id = "net.corvane.desktop";
    config.title = "CorvaneNet";
    config.icon_name = "net.corvane.desktop";
    config.pixmaps = {{2, 1, std::string("\xff\x10\x20\x30\xff\x40\x50\x60", 8)}};
    config.menu = {{"Показать окно"}, {""}, {"Выйти"}};
    return config;
}

ItemCallbacks recording(Recorded& r) {
    ItemCallbacks callbacks;
    callbacks.activate = [&r] { ++r.activations; };
    callbacks.menu = [&r](std::size_t index) { r.chosen.push_back(index); };
    callbacks.shown = [&r](bool now) { r.shown.push_back(now); };
    return callbacks;
}

// A call from the panel's side (the watcher's connection). Asynchronous, with
// the context spun meanwhile: the item answers from this same thread.
GVariant* call(GDBusConnection* bus, const std::string& name, const char* path, const char* interface,
               const char* method, GVariant* args, std::string* error_text = nullptr) {
    struct Slot {
        bool done = false;
        GVariant* reply = nullptr;
        std::string error;
    } slot;
    g_dbus_connection_call(
        bus, name.c_str(), path, interface, method, args, nullptr, G_DBUS_CALL_FLAGS_NONE, 60'000, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
            auto* s = static_cast<Slot*>(data);
            GError* error = nullptr;
            s->reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
            if (error) {
                s->error = error->message;
                g_error_free(error);
            }
            s->done = true;
        },
        &slot);
    EXPECT_TRUE(spin_until([&] { return slot.done; })) << method << " got no answer";
    if (error_text) *error_text = slot.error;
    return slot.reply;
}

class TrayItem : public ::testing::Test {
protected:
    void SetUp() override {
        if (bus_address().empty()) GTEST_FAIL() << "no private session bus (run under dbus-run-session)";
    }
};

TEST_F(TrayItem, RegistersWithAWatcherThatIsAlreadyThere) {
    WatcherDouble watcher(bus_address());
    ASSERT_TRUE(spin_until([&] { return watcher.owns_name(); }));
    Recorded r;
    StatusNotifierItem item(test_config(), recording(r));
    ASSERT_TRUE(spin_until([&] { return item.shown(); })) << "never registered";
    ASSERT_EQ(watcher.registered().size(), 1u);
    EXPECT_EQ(watcher.registered()[0], item.bus_name());
    EXPECT_EQ(r.shown, std::vector<bool>{true});
}

TEST_F(TrayItem, WaitsForTheWatcherAndRegistersAgainWhenItComesBack) {
    Recorded r;
    StatusNotifierItem item(test_config(), recording(r));
    // Let the item reach the bus and own its name with no watcher there.
    ASSERT_TRUE(spin_until([&] { return !item.bus_name().empty(); }));
    EXPECT_FALSE(item.shown());

    std::optional<WatcherDouble> watcher;
    watcher.emplace(bus_address());
    ASSERT_TRUE(spin_until([&] { return item.shown(); })) << "did not register with a watcher that came later";
    EXPECT_EQ(watcher->registered(), std::vector<std::string>{item.bus_name()});

    // The panel restarts: the watcher goes away and a new one takes its name.
    watcher.reset();
    ASSERT_TRUE(spin_until([&] { return !item.shown(); })) << "still counts as shown with no watcher";
    watcher.emplace(bus_address());
    ASSERT_TRUE(spin_until([&] { return item.shown(); })) << "did not register with the watcher that came back";
    EXPECT_EQ(watcher->registered(), std::vector<std::string>{item.bus_name()});
    EXPECT_EQ(r.shown, (std::vector<bool>{true, false, true}));
}

TEST_F(TrayItem, AnswersWhatAPanelReads) {
    WatcherDouble watcher(bus_address());
    Recorded r;
    StatusNotifierItem item(test_config(), recording(r));
    ASSERT_TRUE(spin_until([&] { return item.shown(); }));

    struct Row {
        const char* property;
        std::string expected;  // the value in GVariant's text form
    };
    const Row rows[] = {
        {"Id", "'net.corvane.desktop'"},
        {"Title", "'CorvaneNet'"},
        {"Status", "'Active'"},
        {"Category", "'ApplicationStatus'"},
        {"IconName", "'net.corvane.desktop'"},
        {"Menu", "objectpath '/MenuBar'"},
        {"ItemIsMenu", "false"},
        {"IconPixmap", "[(2, 1, [byte 0xff, 0x10, 0x20, 0x30, 0xff, 0x40, 0x50, 0x60])]"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.property);
        GVariant* reply = call(watcher.connection(), item.bus_name(), "/StatusNotifierItem",
                               "org.freedesktop.DBus.Properties", "Get",
                               g_variant_new("(ss)", "org.kde.StatusNotifierItem", row.property));
        ASSERT_NE(reply, nullptr);
        GVariant* boxed = nullptr;
        g_variant_get(reply, "(v)", &boxed);
        gchar* text = g_variant_print(boxed, TRUE);
        EXPECT_EQ(text, row.expected);
        g_free(text);
        g_variant_unref(boxed);
        g_variant_unref(reply);
    }
}

TEST_F(TrayItem, MenuLayoutAndClicksReachTheCallbacks) {
    WatcherDouble watcher(bus_address());
    Recorded r;
    StatusNotifierItem item(test_config(), recording(r));
    ASSERT_TRUE(spin_until([&] { return item.shown(); }));
    GDBusConnection* panel = watcher.connection();

    GVariant* layout = call(panel, item.bus_name(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                            g_variant_new("(ii^as)", 0, -1, kNoNames));
    ASSERT_NE(layout, nullptr);
    gchar* text = g_variant_print(layout, FALSE);
    EXPECT_EQ(std::string(text),
              "(1, (0, {'children-display': <'submenu'>}, "
              "[<(1, {'label': <'Показать окно'>, 'enabled': <true>, 'visible': <true>}, @av [])>, "
              "<(2, {'type': <'separator'>}, @av [])>, "
              "<(3, {'label': <'Выйти'>, 'enabled': <true>, 'visible': <true>}, @av [])>]))");
    g_free(text);
    g_variant_unref(layout);

    std::string error;
    EXPECT_EQ(call(panel, item.bus_name(), "/MenuBar", "com.canonical.dbusmenu", "GetLayout",
                   g_variant_new("(ii^as)", 9, -1, kNoNames), &error),
              nullptr);
    EXPECT_NE(error.find("UnknownId"), std::string::npos) << error;

    // Clicks by id (index + 1); a separator, a hover and an unknown id choose nothing.
    struct Event {
        int id;
        const char* kind;
    };
    for (const Event& e : {Event{3, "clicked"}, Event{2, "clicked"}, Event{1, "hovered"}, Event{7, "clicked"},
                           Event{1, "clicked"}}) {
        GVariant* reply = call(panel, item.bus_name(), "/MenuBar", "com.canonical.dbusmenu", "Event",
                               g_variant_new("(isvu)", e.id, e.kind, g_variant_new_string(""), 0u));
        ASSERT_NE(reply, nullptr);
        g_variant_unref(reply);
    }
    // A click on the icon itself.
    GVariant* reply = call(panel, item.bus_name(), "/StatusNotifierItem", "org.kde.StatusNotifierItem", "Activate",
                           g_variant_new("(ii)", 0, 0));
    ASSERT_NE(reply, nullptr);
    g_variant_unref(reply);
    ASSERT_TRUE(spin_until([&] { return r.activations == 1; }));
    EXPECT_EQ(r.chosen, (std::vector<std::size_t>{2, 0}));
}

}  // namespace
