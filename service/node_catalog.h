#pragma once
// Where the first start's node list comes from: the built-in demo
// locations, or a JSON file given with --nodes.
#include <string>
#include <string_view>
#include <vector>

#include "common/result.h"
#include "node.h"

namespace cn::service {

// Demo keys and short ids are drawn afresh: the demo nodes run no server.
std::vector<Node> demo_nodes();

// A JSON list of objects with name, ip_address, server_name, port, sni,
// public_key, short_id, and optional id and img_url.
Result<std::vector<Node>> parse_nodes_json(std::string_view text);
Result<std::vector<Node>> load_nodes_file(const std::string& path);

}  // namespace cn::service
