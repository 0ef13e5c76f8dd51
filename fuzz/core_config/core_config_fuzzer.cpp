// Any input: no crash, and the answer is one of the two messages or one line
// of JSON that parses back into the fixed layout, the same on a second call,
// with the nine values the link's URL holds. The fast share-link path agrees
// with the full one wherever it answers, and the direct writer's bytes equal
// nlohmann's.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "nlohmann_document.h"
#include "tunnel/config/core_config.h"
#include "tunnel/config/share_link.h"
#include "url/url.h"

namespace {

using nlohmann::json;

void require(bool condition) {
    if (!condition) std::abort();
}

const json& fixed_inbounds() {
    static const json value = json::parse(
        R"([{"listen":"127.0.0.1","port":10808,"protocol":"socks","settings":{"auth":"noauth","udp":true}}])");
    return value;
}

bool is_string_member(const json& object, const char* name) {
    return object.contains(name) && object.at(name).is_string();
}

void check_document(std::string_view link, const std::string& text) {
    require(text.find('\n') == std::string::npos && text.find('\r') == std::string::npos);
    require(json::accept(text));
    json doc = json::parse(text);
    // Compact and bytewise-sorted: writing the parsed value again changes nothing.
    require(doc.dump(-1, ' ', false) == text);

    require(doc.size() == 3 && doc.at("inbounds") == fixed_inbounds());
    require(doc.at("log") == json::parse(R"({"loglevel":"warning"})"));
    const json& outbounds = doc.at("outbounds");
    require(outbounds.is_array() && outbounds.size() == 2);
    require(outbounds[1] == json::parse(R"({"protocol":"freedom","tag":"direct"})"));

    const json& vless = outbounds[0];
    require(vless.size() == 3 && vless.at("protocol") == "vless");
    const json& vnext = vless.at("settings").at("vnext");
    require(vless.at("settings").size() == 1 && vnext.is_array() && vnext.size() == 1);
    const json& server = vnext[0];
    require(server.size() == 3 && is_string_member(server, "address") && server.at("port").is_number_unsigned());
    require(server.at("users").is_array() && server.at("users").size() == 1);
    const json& user = server.at("users")[0];
    require(user.size() == 3 && user.at("encryption") == "none" && is_string_member(user, "flow") &&
            is_string_member(user, "id"));
    const json& stream = vless.at("streamSettings");
    require(stream.size() == 3 && stream.at("network") == "tcp" && stream.at("security") == "reality");
    const json& reality = stream.at("realitySettings");
    require(reality.size() == 6 && reality.at("show") == false);
    for (const char* name : {"fingerprint", "publicKey", "serverName", "shortId", "spiderX"}) {
        require(is_string_member(reality, name));
    }

    // The connection values agree with the URL the link parses to.
    auto url = cn::url::parse(link);
    require(url && url->scheme() == "vless");
    require(user.at("id") == url->username());
    require(server.at("address") == url->hostname());
    require(server.at("port") == url->port_value().value_or(443));
}


void check_paths_agree(std::string_view link) {
    auto full = cn::tunnel::parse_share_link_full(link);
    if (auto fast = cn::tunnel::parse_share_link_fast(link)) require(full.ok() && full.value() == *fast);
    if (full.ok()) {
        require(cn::tunnel::write_core_config(full.value()) == cn::test::nlohmann_core_config(full.value()));
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::string_view link(reinterpret_cast<const char*>(data), size);
    check_paths_agree(link);
    auto first = cn::tunnel::build_core_config(link);
    auto second = cn::tunnel::build_core_config(link);
    require(first.ok() == second.ok());
    if (!first.ok()) {
        require(first.error() == second.error());
        require(first.error() == cn::tunnel::kInvalidUrlMessage || first.error() == cn::tunnel::kNotVlessMessage);
        return 0;
    }
    require(first.value() == second.value());
    check_document(link, first.value());
    return 0;
}
