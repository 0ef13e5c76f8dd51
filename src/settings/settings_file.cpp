#include "settings/settings_file.h"

#include <fstream>
#include <sstream>
#include <system_error>

#include "platform/platform.h"

namespace cn::settings {

namespace fs = std::filesystem;

fs::path settings_path(const fs::path& data_folder) { return data_folder / "settings.json"; }

fs::path broken_path(const fs::path& path) {
    fs::path out = path;
    out += ".broken";
    return out;
}

Loaded load_settings(const fs::path& path) {
    Loaded loaded;
    std::error_code ec;
    if (!fs::exists(path, ec)) return loaded;

    std::string why;
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    if (!in.is_open() || in.bad()) {
        why = "cannot be read";
    } else if (auto decoded = decode(text.str()); !decoded) {
        why = decoded.error();
    } else {
        Decoded found = std::move(decoded).value();
        loaded.settings = std::move(found.settings);
        for (const auto& problem : found.problems)
            loaded.complaints.push_back("settings: " + path.string() + ": " + problem);
        return loaded;
    }
    in.close();

    // Kept aside for whoever wants to see what went wrong; the next save
    // writes a sound file in its place.
    const fs::path aside = broken_path(path);
    fs::rename(path, aside, ec);
    std::string kept = ec ? "could not be kept aside (" + ec.message() + ")" : "kept as " + aside.string();
    loaded.complaints.push_back("settings: " + path.string() + ": " + why + "; defaults used, the file " + kept);
    return loaded;
}

cn::Result<std::monostate> save_settings(const fs::path& path, const Settings& settings) {
    // The data folder may not exist yet on a first run.
    if (path.has_parent_path())
        if (auto made = platform::create_folders(path.parent_path()); !made) return made;
    return platform::write_private_file(path, to_json(settings).dump(2) + "\n");
}

}  // namespace cn::settings
