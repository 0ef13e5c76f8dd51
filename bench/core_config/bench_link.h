#pragma once
// The typical REALITY share link every core_config figure is measured on.
#include <string_view>

namespace cn::bench {

inline constexpr std::string_view kRealityLink =
    "vless://3f1e2d4c-5b6a-4789-9abc-def012345678@nl1.example.net:443?encryption=none&flow=xtls-rprx-vision"
    "&security=reality&sni=www.microsoft.com&fp=chrome&pbk=Zp9vYtQ3r2XkLmN8sJd7uH6gF5eD4cB3aA2zY1xW0vU"
    "&sid=6ba85179e30d4fc2&type=tcp&headerType=none#Netherlands%201";

}  // namespace cn::bench
