#include "node_catalog.h"

#include <nlohmann/json.hpp>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <set>
#include <sstream>

#include "secrets.h"

namespace cn::service {

namespace {
using nlohmann::json;

Node demo(std::int64_t id, std::string name, std::string ip, std::string server, std::optional<std::string> img) {
    Node n;
    n.id = id;
    n.name = std::move(name);
    n.ip_address = std::move(ip);
    n.server_name = std::move(server);
    n.img_url = std::move(img);
    n.port = 443;
    n.sni = "www.microsoft.com";
    n.public_key = base64url(random_bytes(32));
    n.short_id = random_hex(8);
    return n;
}

// The address goes into a share link verbatim, so only host characters.
bool valid_host(const std::string& s) {
    return !s.empty() && s.size() <= 253 && std::all_of(s.begin(), s.end(), [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == ':';
    });
}

Result<std::string> string_field(const json& obj, const char* key, std::size_t index) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_string())
        return Error{"node " + std::to_string(index) + ": \"" + key + "\" must be a string"};
    return it->get<std::string>();
}
}  // namespace

std::vector<Node> demo_nodes() {
    // All on loopback, so a demo run never probes anything off this machine:
    // they refuse at once unless something listens on their port 443 (the
    // end-to-end tests put a server there). The picture is one the UI bundle
    // itself carries.
    return {
        demo(1, "🇩🇪 Германия", "127.0.0.5", "de-fra-1", "/img/waves.png"),
        demo(2, "🇳🇱 Нидерланды", "127.0.0.1", "nl-ams-1", "/img/waves.png"),
        demo(3, "🇫🇮 Финляндия", "127.0.0.2", "fi-hel-1", std::nullopt),
        demo(4, "🇺🇸 США", "127.0.0.3", "us-nyc-1", "/img/waves.png"),
        demo(5, "🇯🇵 Япония", "127.0.0.4", "jp-tyo-1", std::nullopt),
    };
}

Result<std::vector<Node>> parse_nodes_json(std::string_view text) {
    json doc = json::parse(text, nullptr, false);
    if (doc.is_discarded()) return Error{"nodes file is not valid JSON"};
    if (!doc.is_array()) return Error{"nodes file must hold a JSON list"};
    std::vector<Node> nodes;
    std::set<std::int64_t> ids;
    std::size_t index = 0;
    for (const json& item : doc) {
        if (!item.is_object()) return Error{"node " + std::to_string(index) + ": must be an object"};
        Node n;
        for (auto [key, target] : {std::pair{"name", &n.name}, {"ip_address", &n.ip_address},
                                   {"server_name", &n.server_name}, {"sni", &n.sni},
                                   {"public_key", &n.public_key}, {"short_id", &n.short_id}}) {
            auto value = string_field(item, key, index);
            if (!value) return Error{value.error()};
            *target = std::move(value).value();
        }
        if (!valid_host(n.ip_address)) return Error{"node " + std::to_string(index) + ": bad ip_address"};
        auto port = item.find("port");
        if (port == item.end() || !port->is_number_integer() || *port < 1 || *port > 65535)
            return Error{"node " + std::to_string(index) + ": \"port\" must be a number from 1 to 65535"};
        n.port = port->get<int>();
        auto img = item.find("img_url");
        if (img != item.end() && !img->is_null()) {
            if (!img->is_string()) return Error{"node " + std::to_string(index) + ": \"img_url\" must be a string or null"};
            n.img_url = img->get<std::string>();
        }
        auto id = item.find("id");
        if (id != item.end()) {
            if (!id->is_number_integer() || *id < 1)
                return Error{"node " + std::to_string(index) + ": \"id\" must be a positive number"};
            n.id = id->get<std::int64_t>();
        } else {
            n.id = static_cast<std::int64_t>(index) + 1;
        }
        if (!ids.insert(n.id).second) return Error{"node " + std::to_string(index) + ": duplicate id"};
        nodes.push_back(std::move(n));
        ++index;
    }
    return nodes;
}

Result<std::vector<Node>> load_nodes_file(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return Error{"cannot read nodes file " + path};
    std::ostringstream text;
    text << in.rdbuf();
    auto nodes = parse_nodes_json(text.str());
    if (!nodes) return Error{path + ": " + nodes.error()};
    return nodes;
}

}  // namespace cn::service
