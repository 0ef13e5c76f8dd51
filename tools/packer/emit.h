#pragma once
// Writes a packed bundle as a C++ source that embeds it in the executable.
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "pack.h"

namespace cn::packer {

// `function` is a qualified name such as "cn::bundle::embedded_ui"; the source
// defines `const cn::bundle::Table& function()`.
std::string emit_source(const PackedBundle& bundle, std::string_view function);

// A Makefile-style depfile naming every input, so the build repacks on change.
std::string emit_depfile(const std::filesystem::path& output, const std::vector<std::filesystem::path>& inputs);

}  // namespace cn::packer
