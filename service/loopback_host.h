#pragma once
#include <string>

namespace cn::service {

// 127.0.0.0/8, ::1 or "localhost".
bool is_loopback_host(const std::string& host);

}  // namespace cn::service
