// The reference writer the direct one is held against: the document built
// as an nlohmann tree and dumped compactly. nlohmann's object keeps members
// in std::map order (bytewise), and its compact dump escapes exactly " \ \b
// \t \n \f \r and other C0 controls as lowercase \u00xx, leaving "/" and
// non-ASCII alone: the form config.json must have.
#include "nlohmann_document.h"

#include <nlohmann/json.hpp>

namespace cn::test {

using cn::tunnel::ShareLink;

using nlohmann::json;

namespace {

json socks_inbound() {
    json settings = json::object();
    settings["auth"] = "noauth";
    settings["udp"] = true;
    json inbound = json::object();
    inbound["listen"] = "127.0.0.1";
    inbound["port"] = 10808;
    inbound["protocol"] = "socks";
    inbound["settings"] = std::move(settings);
    return inbound;
}

json vless_outbound(const ShareLink& link) {
    json user = json::object();
    user["encryption"] = "none";
    user["flow"] = link.flow;
    user["id"] = link.id;
    json server = json::object();
    server["address"] = link.address;
    server["port"] = link.port;
    server["users"] = json::array({std::move(user)});
    json settings = json::object();
    settings["vnext"] = json::array({std::move(server)});

    json reality = json::object();
    reality["fingerprint"] = link.fp;
    reality["publicKey"] = link.pbk;
    reality["serverName"] = link.sni;
    reality["shortId"] = link.sid;
    reality["show"] = false;
    reality["spiderX"] = link.spx;
    json stream = json::object();
    stream["network"] = "tcp";
    stream["realitySettings"] = std::move(reality);
    stream["security"] = "reality";

    json outbound = json::object();
    outbound["protocol"] = "vless";
    outbound["settings"] = std::move(settings);
    outbound["streamSettings"] = std::move(stream);
    return outbound;
}

json direct_outbound() {
    json outbound = json::object();
    outbound["protocol"] = "freedom";
    outbound["tag"] = "direct";
    return outbound;
}

}  // namespace

std::string nlohmann_core_config(const ShareLink& link) {
    json log = json::object();
    log["loglevel"] = "warning";
    json document = json::object();
    document["inbounds"] = json::array({socks_inbound()});
    document["log"] = std::move(log);
    document["outbounds"] = json::array({vless_outbound(link), direct_outbound()});
    return document.dump(-1, ' ', false, json::error_handler_t::strict);
}

}  // namespace cn::test
