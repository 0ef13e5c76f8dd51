#include "watcher_double.h"

#include <stdexcept>

namespace cn::test {
namespace {

constexpr const char* kXml = R"xml(<node>
  <interface name="org.kde.StatusNotifierWatcher">
    <method name="RegisterStatusNotifierItem"><arg name="service" type="s" direction="in"/></method>
    <method name="RegisterStatusNotifierHost"><arg name="service" type="s" direction="in"/></method>
    <property name="RegisteredStatusNotifierItems" type="as" access="read"/>
    <property name="IsStatusNotifierHostRegistered" type="b" access="read"/>
    <property name="ProtocolVersion" type="i" access="read"/>
    <signal name="StatusNotifierItemRegistered"><arg type="s"/></signal>
  </interface>
</node>)xml";

}  // namespace

WatcherDouble::WatcherDouble(const std::string& address) {
    GError* error = nullptr;
    bus_ = g_dbus_connection_new_for_address_sync(
        address.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!bus_) {
        std::string message = error->message;
        g_error_free(error);
        throw std::runtime_error("watcher double: " + message);
    }
    g_dbus_connection_set_exit_on_close(bus_, FALSE);
    node_ = g_dbus_node_info_new_for_xml(kXml, nullptr);
    static const GDBusInterfaceVTable table{on_call, nullptr, nullptr, {}};
    object_ = g_dbus_connection_register_object(bus_, "/StatusNotifierWatcher", node_->interfaces[0], &table, this,
                                                nullptr, nullptr);
    own_ = g_bus_own_name_on_connection(bus_, "org.kde.StatusNotifierWatcher", G_BUS_NAME_OWNER_FLAGS_NONE,
                                        on_acquired, nullptr, this, nullptr);
}

WatcherDouble::~WatcherDouble() {
    g_bus_unown_name(own_);
    g_dbus_connection_unregister_object(bus_, object_);
    g_dbus_connection_close_sync(bus_, nullptr, nullptr);
    g_object_unref(bus_);
    g_dbus_node_info_unref(node_);
}

void WatcherDouble::on_acquired(GDBusConnection*, const char*, gpointer data) {
    static_cast<WatcherDouble*>(data)->owned_ = true;
}

void WatcherDouble::on_call(GDBusConnection*, const char*, const char*, const char*, const char* method,
                            GVariant* params, GDBusMethodInvocation* call, gpointer data) {
    auto* self = static_cast<WatcherDouble*>(data);
    if (std::string(method) == "RegisterStatusNotifierItem") {
        const char* service = nullptr;
        g_variant_get(params, "(&s)", &service);
        self->registered_.emplace_back(service);
    }
    g_dbus_method_invocation_return_value(call, nullptr);
}

}  // namespace cn::test
