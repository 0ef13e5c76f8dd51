#pragma once
// Reads a JSON request body that must be an object of text fields. Failures
// come back as a 422 reply shaped like FastAPI's validation errors:
// {"detail": [{"loc": [...], "msg": "...", "type": "..."}, ...]}.
#include <initializer_list>
#include <map>
#include <string>
#include <string_view>
#include <variant>

#include "api_reply.h"

namespace cn::service {

using TextFields = std::map<std::string, std::string>;

std::variant<TextFields, ApiReply> read_text_fields(std::string_view body, std::initializer_list<const char*> names);

}  // namespace cn::service
