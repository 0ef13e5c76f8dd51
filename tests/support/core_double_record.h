#pragma once
// Reading the record the core double writes when it starts ("key=value"
// lines: pid, each arg, the config's content). Portable.
#include <sstream>
#include <string>

namespace cn::test {

// The first value of `key` in `record`; empty when there is none.
inline std::string record_value(const std::string& record, const std::string& key) {
    std::istringstream lines(record);
    for (std::string line; std::getline(lines, line);)
        if (line.rfind(key + "=", 0) == 0) return line.substr(key.size() + 1);
    return {};
}

}  // namespace cn::test
