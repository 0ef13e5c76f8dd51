// The per-user proxy on Linux: GNOME's GSettings always, and Plasma's
// kioslaverc as well on a KDE desktop.
#include <algorithm>

#include "platform/linux/gsettings_store.h"
#include "platform/linux/kde_proxy_store.h"
#include "platform/platform.h"
#include "common/socks_endpoint.h"

namespace cn::platform {

namespace {

constexpr const char* kProxy = "org.gnome.system.proxy";

// The order is the one to restore in: the mode first, so the user's own mode
// is back before the hosts it uses change.
constexpr gsettings::Key kGnomeKeys[] = {
    {"mode", kProxy, "mode"},
    {"autoconfig-url", kProxy, "autoconfig-url"},
    {"ignore-hosts", kProxy, "ignore-hosts"},
    {"use-same-proxy", kProxy, "use-same-proxy"},
    {"http.host", "org.gnome.system.proxy.http", "host"},
    {"http.port", "org.gnome.system.proxy.http", "port"},
    {"https.host", "org.gnome.system.proxy.https", "host"},
    {"https.port", "org.gnome.system.proxy.https", "port"},
    {"ftp.host", "org.gnome.system.proxy.ftp", "host"},
    {"ftp.port", "org.gnome.system.proxy.ftp", "port"},
    {"socks.host", "org.gnome.system.proxy.socks", "host"},
    {"socks.port", "org.gnome.system.proxy.socks", "port"},
};

constexpr kde::Key kKdeKeys[] = {
    {"kde.ProxyType", "ProxyType"},
    {"kde.Proxy Config Script", "Proxy Config Script"},
    {"kde.NoProxyFor", "NoProxyFor"},
    {"kde.ReversedException", "ReversedException"},
    {"kde.httpProxy", "httpProxy"},
    {"kde.httpsProxy", "httpsProxy"},
    {"kde.ftpProxy", "ftpProxy"},
    {"kde.socksProxy", "socksProxy"},
};

// How Plasma's own settings page writes a SOCKS proxy.
const std::string kKdeSocks = std::string("socks://") + app::kSocksHost + " " + app::kSocksPortText;

// gsettings reads its values as GVariant text.
std::string quoted_host() { return "'" + std::string(app::kSocksHost) + "'"; }

bool is_kde(const ProxyValue& value) { return value.name.rfind("kde.", 0) == 0; }

std::optional<std::string> value_of(const ProxySettings& settings, const std::string& name) {
    for (const auto& value : settings)
        if (value.name == name) return value.value;
    return std::nullopt;
}

}  // namespace

cn::Result<ProxySettings> read_proxy_settings() {
    auto gnome = gsettings::read(kGnomeKeys);
    if (!gnome) return gnome;
    ProxySettings values = std::move(gnome).value();
    if (kde::in_use()) {
        auto plasma = kde::read(kKdeKeys);
        if (!plasma) return plasma;
        values.insert(values.end(), plasma.value().begin(), plasma.value().end());
    }
    return values;
}

cn::Result<std::monostate> write_proxy_settings(const ProxySettings& changes) {
    ProxySettings gnome;
    ProxySettings plasma;
    for (const auto& change : changes) (is_kde(change) ? plasma : gnome).push_back(change);
    if (auto done = gsettings::write(kGnomeKeys, gnome); !done) return done;
    if (!plasma.empty() && kde::in_use()) return kde::write(kKdeKeys, plasma);
    return std::monostate{};
}

ProxySettings proxy_on_settings(bool lan_bypass) {
    // The user's own exceptions would let traffic past the tunnel; ours
    // replace them.
    std::vector<std::string> direct{"localhost", "127.0.0.0/8", "::1"};
    if (lan_bypass)
        direct.insert(direct.end(), {"10.0.0.0/8", "172.16.0.0/12", "192.168.0.0/16", "169.254.0.0/16", "fc00::/7",
                                     "fe80::/10"});
    std::string gnome_list;
    std::string kde_list;
    for (const auto& host : direct) {
        gnome_list += (gnome_list.empty() ? "['" : ", '") + host + "'";
        kde_list += (kde_list.empty() ? "" : ",") + host;
    }
    gnome_list += "]";
    // The SOCKS endpoint first, then every host that could take traffic
    // past it emptied and the exceptions replaced; the mode switch comes
    // last, with the PAC address.
    ProxySettings values{
        {"socks.host", quoted_host()}, {"socks.port", app::kSocksPortText}, {"http.host", "''"},
        {"https.host", "''"},          {"ftp.host", "''"},       {"ignore-hosts", gnome_list},
        {"autoconfig-url", "''"},      {"mode", "'manual'"},
    };
    if (kde::in_use()) {
        values.insert(values.end(), {{"kde.httpProxy", ""},
                                     {"kde.httpsProxy", ""},
                                     {"kde.ftpProxy", ""},
                                     {"kde.Proxy Config Script", ""},
                                     {"kde.NoProxyFor", kde_list},
                                     {"kde.ReversedException", "false"},
                                     {"kde.socksProxy", kKdeSocks},
                                     {"kde.ProxyType", "1"}});
    }
    return values;
}

const ProxySettings& proxy_off_settings() {
    static const ProxySettings off = [] {
        ProxySettings values{{"mode", "'none'"}};
        if (kde::in_use()) values.push_back({"kde.ProxyType", "0"});
        return values;
    }();
    return off;
}

bool proxy_points_at_us(const ProxySettings& live) {
    bool gnome = value_of(live, "mode") == "'manual'" && value_of(live, "socks.host") == quoted_host() &&
                 value_of(live, "socks.port") == app::kSocksPortText;
    bool plasma = value_of(live, "kde.ProxyType") == "1" && value_of(live, "kde.socksProxy") == kKdeSocks;
    return gnome || plasma;
}

const std::string& proxy_on_line() {
    static const std::string line = "🪟 Linux: Системный прокси ВКЛЮЧЕН\n";
    return line;
}

const std::string& proxy_off_line() {
    static const std::string line = "🪟 Linux: Системный прокси ВЫКЛЮЧЕН\n";
    return line;
}

}  // namespace cn::platform
