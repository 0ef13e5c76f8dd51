#pragma once
// The core double's settings (its CN_CORE_DOUBLE_* names) in the file it
// reads, "core_double.env" beside the config it is started with: the host
// gives the core an empty environment, so they cannot travel there.
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>

namespace cn::test {

// Sets (or, with none, removes) one setting in `folder`'s file.
inline void set_core_double(const std::filesystem::path& folder, const std::string& name,
                            const std::optional<std::string>& value) {
    const auto file = folder / "core_double.env";
    std::map<std::string, std::string> settings;
    {
        std::ifstream in(file, std::ios::binary);
        for (std::string line; std::getline(in, line);)
            if (auto eq = line.find('='); eq != std::string::npos) settings[line.substr(0, eq)] = line.substr(eq + 1);
    }
    if (value)
        settings[name] = *value;
    else
        settings.erase(name);
    std::filesystem::create_directories(folder);
    std::ostringstream text;
    for (const auto& [key, setting] : settings) text << key << '=' << setting << '\n';
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text.str();
}

// One setting for as long as it lives.
class CoreDoubleSetting {
public:
    CoreDoubleSetting(std::filesystem::path folder, std::string name, std::string value)
        : folder_(std::move(folder)), name_(std::move(name)) {
        set_core_double(folder_, name_, value);
    }
    ~CoreDoubleSetting() { set_core_double(folder_, name_, std::nullopt); }
    CoreDoubleSetting(const CoreDoubleSetting&) = delete;
    CoreDoubleSetting& operator=(const CoreDoubleSetting&) = delete;

private:
    std::filesystem::path folder_;
    std::string name_;
};

}  // namespace cn::test
