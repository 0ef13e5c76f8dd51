// The per-user GNOME proxy setting (GSettings), switched with `gsettings`.
#include "platform/platform.h"

namespace cn::platform {

namespace {

ToolRun gsettings_set(std::string schema, std::string key, std::string value) {
    return {"gsettings", {"set", std::move(schema), std::move(key), std::move(value)}};
}

}  // namespace

const ProxySwitch& proxy_on_switch() {
    // Mode first, then the endpoint, the same order as the Windows side.
    static const ProxySwitch on{
        {gsettings_set("org.gnome.system.proxy", "mode", "'manual'"),
         gsettings_set("org.gnome.system.proxy.socks", "host", "'127.0.0.1'"),
         gsettings_set("org.gnome.system.proxy.socks", "port", "10808")},
        "🪟 Linux: Системный прокси ВКЛЮЧЕН\n"};
    return on;
}

const ProxySwitch& proxy_off_switch() {
    static const ProxySwitch off{{gsettings_set("org.gnome.system.proxy", "mode", "'none'")},
                                 "🪟 Linux: Системный прокси ВЫКЛЮЧЕН\n"};
    return off;
}

}  // namespace cn::platform
