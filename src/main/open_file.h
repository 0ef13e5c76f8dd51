#pragma once
// Opens one of the program's own files with the desktop's default handler
// for its kind (the core log in a text viewer). The path never comes from
// the page. One implementation per platform (linux/, windows/).
#include <filesystem>
#include <variant>

#include "common/result.h"

namespace cn::host {

Result<std::monostate> open_file(const std::filesystem::path& path);

}  // namespace cn::host
