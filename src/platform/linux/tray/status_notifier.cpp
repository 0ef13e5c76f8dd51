// The item and its menu are two D-Bus objects of our own. GIO directly, not
// libayatana-appindicator: no extra library to ship, and the watcher's
// comings and goings are ours to follow (g_bus_watch_name), which is where
// icons get lost when a panel restarts.
#include "platform/linux/tray/status_notifier.h"

#include <gio/gio.h>
#include <unistd.h>

#include <cstdio>
#include <utility>

namespace cn::platform::tray {
namespace {

constexpr const char* kIntrospection = R"xml(<node>
  <interface name="org.kde.StatusNotifierItem">
    <property name="Category" type="s" access="read"/>
    <property name="Id" type="s" access="read"/>
    <property name="Title" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="WindowId" type="i" access="read"/>
    <property name="IconName" type="s" access="read"/>
    <property name="IconPixmap" type="a(iiay)" access="read"/>
    <property name="IconThemePath" type="s" access="read"/>
    <property name="OverlayIconName" type="s" access="read"/>
    <property name="AttentionIconName" type="s" access="read"/>
    <property name="ToolTip" type="(sa(iiay)ss)" access="read"/>
    <property name="ItemIsMenu" type="b" access="read"/>
    <property name="Menu" type="o" access="read"/>
    <method name="Activate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="SecondaryActivate"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="ContextMenu"><arg name="x" type="i" direction="in"/><arg name="y" type="i" direction="in"/></method>
    <method name="Scroll"><arg name="delta" type="i" direction="in"/><arg name="orientation" type="s" direction="in"/></method>
    <signal name="NewIcon"/>
    <signal name="NewStatus"><arg name="status" type="s"/></signal>
  </interface>
  <interface name="com.canonical.dbusmenu">
    <property name="Version" type="u" access="read"/>
    <property name="TextDirection" type="s" access="read"/>
    <property name="Status" type="s" access="read"/>
    <property name="IconThemePath" type="as" access="read"/>
    <method name="GetLayout">
      <arg name="parentId" type="i" direction="in"/>
      <arg name="recursionDepth" type="i" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="revision" type="u" direction="out"/>
      <arg name="layout" type="(ia{sv}av)" direction="out"/>
    </method>
    <method name="GetGroupProperties">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="propertyNames" type="as" direction="in"/>
      <arg name="properties" type="a(ia{sv})" direction="out"/>
    </method>
    <method name="GetProperty">
      <arg name="id" type="i" direction="in"/>
      <arg name="name" type="s" direction="in"/>
      <arg name="value" type="v" direction="out"/>
    </method>
    <method name="Event">
      <arg name="id" type="i" direction="in"/>
      <arg name="eventId" type="s" direction="in"/>
      <arg name="data" type="v" direction="in"/>
      <arg name="timestamp" type="u" direction="in"/>
    </method>
    <method name="EventGroup">
      <arg name="events" type="a(isvu)" direction="in"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <method name="AboutToShow">
      <arg name="id" type="i" direction="in"/>
      <arg name="needUpdate" type="b" direction="out"/>
    </method>
    <method name="AboutToShowGroup">
      <arg name="ids" type="ai" direction="in"/>
      <arg name="updatesNeeded" type="ai" direction="out"/>
      <arg name="idErrors" type="ai" direction="out"/>
    </method>
    <signal name="ItemsPropertiesUpdated">
      <arg name="updatedProps" type="a(ia{sv})"/>
      <arg name="removedProps" type="a(ias)"/>
    </signal>
    <signal name="LayoutUpdated"><arg name="revision" type="u"/><arg name="parent" type="i"/></signal>
    <signal name="ItemActivationRequested"><arg name="id" type="i"/><arg name="timestamp" type="u"/></signal>
  </interface>
</node>)xml";

constexpr guint32 kLayoutRevision = 1;

}  // namespace

struct StatusNotifierItem::Impl {
    ItemConfig config;
    ItemCallbacks callbacks;
    GCancellable* cancel = g_cancellable_new();
    GDBusConnection* bus = nullptr;
    GDBusNodeInfo* node = nullptr;
    guint item_object = 0;
    guint menu_object = 0;
    guint own_id = 0;
    guint watch_id = 0;
    bool name_owned = false;
    bool watcher_present = false;
    bool shown = false;
    std::string name;

    ~Impl() {
        g_cancellable_cancel(cancel);
        if (watch_id) g_bus_unwatch_name(watch_id);
        if (own_id) g_bus_unown_name(own_id);
        if (bus && item_object) g_dbus_connection_unregister_object(bus, item_object);
        if (bus && menu_object) g_dbus_connection_unregister_object(bus, menu_object);
        if (bus) g_object_unref(bus);
        if (node) g_dbus_node_info_unref(node);
        g_object_unref(cancel);
    }

    void set_shown(bool now) {
        if (shown == now) return;
        shown = now;
        if (callbacks.shown) callbacks.shown(now);
    }

    // ---- the item -------------------------------------------------------

    GVariant* pixmaps() const {
        GVariantBuilder list;
        g_variant_builder_init(&list, G_VARIANT_TYPE("a(iiay)"));
        for (const auto& p : config.pixmaps) {
            GVariant* bytes = g_variant_new_fixed_array(G_VARIANT_TYPE_BYTE, p.argb.data(), p.argb.size(), 1);
            g_variant_builder_add(&list, "(ii@ay)", p.width, p.height, bytes);
        }
        return g_variant_builder_end(&list);
    }

    GVariant* item_property(const char* property) const {
        const std::string p = property;
        if (p == "Category") return g_variant_new_string("ApplicationStatus");
        if (p == "Id") return g_variant_new_string(config.id.c_str());
        if (p == "Title") return g_variant_new_string(config.title.c_str());
        if (p == "Status") return g_variant_new_string("Active");
        if (p == "WindowId") return g_variant_new_int32(0);
        if (p == "IconName") return g_variant_new_string(config.icon_name.c_str());
        if (p == "IconPixmap") return pixmaps();
        if (p == "IconThemePath" || p == "OverlayIconName" || p == "AttentionIconName") return g_variant_new_string("");
        if (p == "ToolTip") {
            GVariant* none = g_variant_new_array(G_VARIANT_TYPE("(iiay)"), nullptr, 0);
            return g_variant_new("(s@a(iiay)ss)", "", none, config.title.c_str(), "");
        }
        if (p == "ItemIsMenu") return g_variant_new_boolean(FALSE);
        if (p == "Menu") return g_variant_new_object_path(kMenuPath);
        if (p == "Version") return g_variant_new_uint32(3);
        if (p == "TextDirection") return g_variant_new_string("ltr");
        return nullptr;
    }

    // ---- the menu -------------------------------------------------------

    bool known_entry(gint32 id) const { return id >= 1 && static_cast<std::size_t>(id) <= config.menu.size(); }

    GVariant* entry_properties(gint32 id) const {
        GVariantBuilder props;
        g_variant_builder_init(&props, G_VARIANT_TYPE("a{sv}"));
        if (id == 0) {
            g_variant_builder_add(&props, "{sv}", "children-display", g_variant_new_string("submenu"));
        } else {
            const auto& entry = config.menu[static_cast<std::size_t>(id) - 1];
            if (entry.label.empty()) {
                g_variant_builder_add(&props, "{sv}", "type", g_variant_new_string("separator"));
            } else {
                g_variant_builder_add(&props, "{sv}", "label", g_variant_new_string(entry.label.c_str()));
                g_variant_builder_add(&props, "{sv}", "enabled", g_variant_new_boolean(TRUE));
                g_variant_builder_add(&props, "{sv}", "visible", g_variant_new_boolean(TRUE));
            }
        }
        return g_variant_builder_end(&props);
    }

    GVariant* layout(gint32 id, gint32 depth) const {
        GVariantBuilder children;
        g_variant_builder_init(&children, G_VARIANT_TYPE("av"));
        if (id == 0 && depth != 0)
            for (gint32 child = 1; known_entry(child); ++child)
                g_variant_builder_add(&children, "v", layout(child, depth - 1));
        return g_variant_new("(i@a{sv}@av)", id, entry_properties(id), g_variant_builder_end(&children));
    }

    void menu_event(gint32 id, const char* event) {
        if (std::string(event) != "clicked" || !known_entry(id)) return;
        if (config.menu[static_cast<std::size_t>(id) - 1].label.empty()) return;
        if (callbacks.menu) callbacks.menu(static_cast<std::size_t>(id) - 1);
    }

    void menu_call(const char* method, GVariant* params, GDBusMethodInvocation* call) {
        const std::string m = method;
        if (m == "GetLayout") {
            gint32 parent = 0, depth = 0;
            g_variant_get(params, "(ii^a&s)", &parent, &depth, nullptr);
            if (parent != 0 && !known_entry(parent))
                return g_dbus_method_invocation_return_dbus_error(call, "com.canonical.dbusmenu.Error.UnknownId",
                                                                  "no such menu entry");
            return g_dbus_method_invocation_return_value(
                call, g_variant_new("(u@(ia{sv}av))", kLayoutRevision, layout(parent, depth)));
        }
        if (m == "GetGroupProperties") {
            GVariantIter* ids = nullptr;
            g_variant_get(params, "(ai^a&s)", &ids, nullptr);
            GVariantBuilder out;
            g_variant_builder_init(&out, G_VARIANT_TYPE("a(ia{sv})"));
            gint32 id = 0;
            bool any = false;
            while (g_variant_iter_loop(ids, "i", &id)) {
                any = true;
                if (id == 0 || known_entry(id)) g_variant_builder_add(&out, "(i@a{sv})", id, entry_properties(id));
            }
            g_variant_iter_free(ids);
            if (!any)  // no ids: all of them
                for (gint32 each = 0; each == 0 || known_entry(each); ++each)
                    g_variant_builder_add(&out, "(i@a{sv})", each, entry_properties(each));
            return g_dbus_method_invocation_return_value(call, g_variant_new("(@a(ia{sv}))", g_variant_builder_end(&out)));
        }
        if (m == "GetProperty") {
            gint32 id = 0;
            const char* name = nullptr;
            g_variant_get(params, "(i&s)", &id, &name);
            GVariant* props = (id == 0 || known_entry(id)) ? entry_properties(id) : nullptr;
            GVariant* value = props ? g_variant_lookup_value(props, name, nullptr) : nullptr;
            if (props) g_variant_unref(g_variant_ref_sink(props));
            if (!value)
                return g_dbus_method_invocation_return_dbus_error(call, "com.canonical.dbusmenu.Error.UnknownProperty",
                                                                  "no such property");
            return g_dbus_method_invocation_return_value(call, g_variant_new("(v)", value));
        }
        if (m == "Event") {
            gint32 id = 0;
            const char* event = nullptr;
            g_variant_get(params, "(i&svu)", &id, &event, nullptr, nullptr);
            // Answer first: a quit from the menu ends the loop.
            g_dbus_method_invocation_return_value(call, nullptr);
            return menu_event(id, event);
        }
        if (m == "EventGroup") {
            GVariantIter* events = nullptr;
            g_variant_get(params, "(a(isvu))", &events);
            GVariantBuilder errors;
            g_variant_builder_init(&errors, G_VARIANT_TYPE("ai"));
            std::vector<std::pair<gint32, std::string>> chosen;
            gint32 id = 0;
            const char* event = nullptr;
            while (g_variant_iter_loop(events, "(i&svu)", &id, &event, nullptr, nullptr)) {
                if (known_entry(id))
                    chosen.emplace_back(id, event);
                else
                    g_variant_builder_add(&errors, "i", id);
            }
            g_variant_iter_free(events);
            g_dbus_method_invocation_return_value(call, g_variant_new("(@ai)", g_variant_builder_end(&errors)));
            for (const auto& [each, name] : chosen) menu_event(each, name.c_str());
            return;
        }
        if (m == "AboutToShow") return g_dbus_method_invocation_return_value(call, g_variant_new("(b)", FALSE));
        if (m == "AboutToShowGroup") {
            GVariant* none = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
            GVariant* none2 = g_variant_new_array(G_VARIANT_TYPE_INT32, nullptr, 0);
            return g_dbus_method_invocation_return_value(call, g_variant_new("(@ai@ai)", none, none2));
        }
        g_dbus_method_invocation_return_dbus_error(call, "org.freedesktop.DBus.Error.UnknownMethod", method);
    }

    GVariant* menu_property(const char* property) const {
        const std::string p = property;
        if (p == "Version") return g_variant_new_uint32(3);
        if (p == "TextDirection") return g_variant_new_string("ltr");
        if (p == "Status") return g_variant_new_string("normal");
        if (p == "IconThemePath") return g_variant_new_strv(nullptr, 0);
        return nullptr;
    }

    // ---- registration ---------------------------------------------------

    void register_with_watcher() {
        if (!bus || !name_owned || !watcher_present) return;
        g_dbus_connection_call(bus, kWatcherName, kWatcherPath, kWatcherName, "RegisterStatusNotifierItem",
                               g_variant_new("(s)", name.c_str()), nullptr, G_DBUS_CALL_FLAGS_NONE, -1, cancel,
                               on_registered, this);
    }

    static void on_registered(GObject* source, GAsyncResult* result, gpointer data) {
        GError* error = nullptr;
        GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, &error);
        if (reply) g_variant_unref(reply);
        if (error && g_error_matches(error, G_IO_ERROR, G_IO_ERROR_CANCELLED)) {
            g_error_free(error);
            return;  // the item is gone
        }
        auto* self = static_cast<Impl*>(data);
        if (error) {
            std::fprintf(stderr, "the tray did not take the icon: %s\n", error->message);
            g_error_free(error);
            return;
        }
        // A watcher that went away meanwhile holds nothing.
        self->set_shown(self->watcher_present);
    }

    static void on_name_acquired(GDBusConnection*, const char*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->name_owned = true;
        self->register_with_watcher();
    }

    static void on_watcher_appeared(GDBusConnection*, const char*, const char*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->watcher_present = true;
        self->register_with_watcher();
    }

    static void on_watcher_vanished(GDBusConnection*, const char*, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        self->watcher_present = false;
        self->set_shown(false);
    }

    // Says why on standard error and frees `error`; the host then does
    // without the icon.
    void give_up(GError* error, const char* context = "") {
        std::fprintf(stderr, "no tray icon: %s%s\n", context, error->message);
        g_error_free(error);
        if (callbacks.unavailable) callbacks.unavailable();
    }

    void connected(GDBusConnection* connection) {
        bus = connection;
        GError* error = nullptr;
        node = g_dbus_node_info_new_for_xml(kIntrospection, &error);
        if (!node) return give_up(error);
        static const GDBusInterfaceVTable item_table{item_method, get_property<&Impl::item_property>, nullptr, {}};
        static const GDBusInterfaceVTable menu_table{menu_method, get_property<&Impl::menu_property>, nullptr, {}};
        item_object = g_dbus_connection_register_object(bus, kItemPath, node->interfaces[0], &item_table, this,
                                                        nullptr, &error);
        if (item_object)
            menu_object = g_dbus_connection_register_object(bus, kMenuPath, node->interfaces[1], &menu_table, this,
                                                            nullptr, &error);
        if (!menu_object) return give_up(error);
        name = "org.kde.StatusNotifierItem-" + std::to_string(getpid()) + "-1";
        own_id = g_bus_own_name_on_connection(bus, name.c_str(), G_BUS_NAME_OWNER_FLAGS_NONE, on_name_acquired,
                                              nullptr, this, nullptr);
        watch_id = g_bus_watch_name_on_connection(bus, kWatcherName, G_BUS_NAME_WATCHER_FLAGS_NONE,
                                                  on_watcher_appeared, on_watcher_vanished, this, nullptr);
    }

    static void on_bus(GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<std::weak_ptr<Impl>> weak(static_cast<std::weak_ptr<Impl>*>(data));
        GError* error = nullptr;
        GDBusConnection* connection = g_bus_get_finish(result, &error);
        auto self = weak->lock();  // none: the item is gone
        if (!connection) {
            if (self) return self->give_up(error, "no session bus: ");
            g_error_free(error);
            return;
        }
        if (!self) {
            g_object_unref(connection);
            return;
        }
        self->connected(connection);
    }

    static void item_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                            GVariant*, GDBusMethodInvocation* call, gpointer data) {
        auto* self = static_cast<Impl*>(data);
        const std::string m = method;
        g_dbus_method_invocation_return_value(call, nullptr);
        if ((m == "Activate" || m == "SecondaryActivate") && self->callbacks.activate) self->callbacks.activate();
    }

    static void menu_method(GDBusConnection*, const char*, const char*, const char*, const char* method,
                            GVariant* params, GDBusMethodInvocation* call, gpointer data) {
        static_cast<Impl*>(data)->menu_call(method, params, call);
    }

    // A property of the item or of the menu, by `lookup`.
    template <GVariant* (Impl::*lookup)(const char*) const>
    static GVariant* get_property(GDBusConnection*, const char*, const char*, const char*, const char* property,
                                  GError** error, gpointer data) {
        GVariant* value = (static_cast<Impl*>(data)->*lookup)(property);
        if (!value) g_set_error(error, G_DBUS_ERROR, G_DBUS_ERROR_UNKNOWN_PROPERTY, "no property %s", property);
        return value;
    }
};

StatusNotifierItem::StatusNotifierItem(ItemConfig config, ItemCallbacks callbacks)
    : impl_(std::make_shared<Impl>()) {
    impl_->config = std::move(config);
    impl_->callbacks = std::move(callbacks);
    // The callback may come after the item is gone: it holds a weak reference.
    g_bus_get(G_BUS_TYPE_SESSION, impl_->cancel, Impl::on_bus, new std::weak_ptr<Impl>(impl_));
}

StatusNotifierItem::~StatusNotifierItem() = default;

bool StatusNotifierItem::shown() const { return impl_->shown; }

std::string StatusNotifierItem::bus_name() const { return impl_->name; }

}  // namespace cn::platform::tray
