// The settings file on disk, read and written as the host does, and the
// page's commands that change it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "main/dispatcher.h"
#include "main/settings_commands.h"
#include "settings/settings_file.h"
#include "settings/settings_store.h"

namespace {

namespace fs = std::filesystem;
using cn::settings::Json;
using cn::settings::Settings;

// A fresh folder of the test's own, removed afterwards.
class TempFolder {
public:
    // mkdtemp writes the folder's name over the six X's in place, so it needs a writable buffer,
    // and path_ is taken from the pattern afterwards. A failure throws before the object exists,
    // so the destructor does not run and there is nothing to remove.
    TempFolder() {
        std::string pattern = (fs::temp_directory_path() / "cn-settings-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    // Owner permissions are put back first, because a folder its owner cannot write to cannot be
    // emptied. The error_code overloads report failure without throwing, which matters in a
    // destructor.
    ~TempFolder() {
        std::error_code ec;
        fs::permissions(path_, fs::perms::owner_all, ec);
        fs::remove_all(path_, ec);
    }
    const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// Replaces earlier content and expects the parent folder to exist. Binary mode puts the bytes on
// disk as given, including the NUL in the "binary junk" case.
void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// A missing file and an empty one both come back as an empty string, so a test that cares about
// the difference has to check fs::exists as well.
std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The order in which directory_iterator yields entries is unspecified, so the names are sorted to
// make the list comparable with a fixed one.
std::vector<std::string> folder_entries(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Defaults apart from the two arguments. Having no unknown keys is an empty JSON object here,
// which is a different value from JSON null.
Settings with(bool lan_bypass, Json unknown = Json::object()) {
    Settings s;
    s.lan_bypass = lan_bypass;
    s.unknown = std::move(unknown);
    return s;
}

// Taking Json lets one helper express a number (7), a text ("de-1") and no saved location, for
// which nullptr becomes JSON null.
Settings with_location(bool auto_connect, Json last_location) {
    Settings s;
    s.auto_connect = auto_connect;
    s.last_location = std::move(last_location);
    return s;
}

Settings device_mode(bool kill_switch) {
    Settings s;
    s.tunnel_mode = "device";
    s.kill_switch = kill_switch;
    return s;
}

// ---- reading the file ---------------------------------------------------------

struct LoadCase {
    const char* name;
    std::optional<std::string> file;  // none: no file at all
    Settings expected;
    // Matched by position, so the order counts: for `{"tunnel_mode":true,"kill_switch":"on"}` the
    // `kill_switch` complaint is expected first, although the file names `tunnel_mode` first.
    std::vector<std::string> complaint_parts;  // one entry per expected complaint line
    // True where the text as a whole is unusable, being invalid JSON or not an object. A single
    // bad value leaves the file where it is.
    bool kept_aside;
};

// Damage is contained at two levels. An unusable file gives defaults throughout, while a bad value
// costs just its own key: `{"lan_bypass":0,"theme":"dark"}` loads with lan_bypass at its default
// true, theme kept and one complaint.
TEST(SettingsFile, LoadsWhatIsOnDisk) {
    const Settings defaults;
    const std::vector<LoadCase> cases = {
        {"missing", std::nullopt, defaults, {}, false},
        {"empty", "", defaults, {"not valid JSON; defaults used, the file kept as"}, true},
        {"cut short", "{\"lan_bypass\": fal", defaults, {"not valid JSON; defaults used"}, true},
        {"binary junk", std::string("\xff\xfe\x00{", 4), defaults, {"not valid JSON"}, true},
        {"array", "[true, false]", defaults, {"not a JSON object; defaults used"}, true},
        {"null", "null", defaults, {"not a JSON object"}, true},
        {"all set", R"({"lan_bypass":false})", with(false), {}, false},
        {"no keys", "{}", defaults, {}, false},
        {"unknown keys kept", R"({"theme":"dark","beta":true,"lan_bypass":false})",
         with(false, Json{{"theme", "dark"}, {"beta", true}}), {}, false},
        {"wrong types keep defaults", R"({"lan_bypass":0,"theme":"dark"})", with(true, Json{{"theme", "dark"}}),
         {"`lan_bypass` is not true or false (0), default kept"}, false},
        {"device mode without kill switch", R"({"tunnel_mode":"device","kill_switch":false})",
         device_mode(false), {}, false},
        {"a mode that is no choice", R"({"tunnel_mode":"full"})", defaults,
         {"`tunnel_mode` is not \"proxy\" or \"device\" (\"full\"), default kept"}, false},
        {"a mode of the wrong type", R"({"tunnel_mode":true,"kill_switch":"on"})", defaults,
         {"`kill_switch` is not true or false", "`tunnel_mode` is not \"proxy\" or \"device\" (true)"}, false},
        {"text for true or false", R"({"lan_bypass":"false"})", defaults, {"`lan_bypass` is not true or false (\"false\")"},
         false},
        {"null value", R"({"lan_bypass":null})", defaults, {"`lan_bypass` is not true or false (null)"}, false},
        {"auto-connect to a saved location", R"({"auto_connect":true,"last_location":7})", with_location(true, 7), {},
         false},
        {"a saved location of the wrong kind", R"({"last_location":[7]})", defaults,
         {"`last_location` is no node id ([7]), default kept"}, false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // A new folder per case, so a file set aside by one case cannot satisfy or upset the
        // checks of the next.
        TempFolder folder;
        const fs::path path = cn::settings::settings_path(folder.path());
        // This tests whether the optional holds anything, not whether the text is empty: the
        // "empty" case writes a file of zero bytes, and just "missing" writes none.
        if (c.file) write_file(path, *c.file);

        auto loaded = cn::settings::load_settings(path);

        // Compared twice, as the JSON the settings turn into and by Settings' own equality, so a
        // field overlooked by one comparison can still be caught by the other.
        EXPECT_EQ(cn::settings::to_json(loaded.settings), cn::settings::to_json(c.expected));
        EXPECT_EQ(loaded.settings, c.expected);
        // Must be an ASSERT: the loop below indexes complaints by the expected count and would
        // read past the end of a shorter list.
        ASSERT_EQ(loaded.complaints.size(), c.complaint_parts.size());
        for (std::size_t i = 0; i < c.complaint_parts.size(); ++i) {
            EXPECT_NE(loaded.complaints[i].find(c.complaint_parts[i]), std::string::npos) << loaded.complaints[i];
            // A complaint also has to name the file it is about, by the same path that was given
            // to load_settings.
            EXPECT_NE(loaded.complaints[i].find(path.string()), std::string::npos) << loaded.complaints[i];
        }
        const fs::path aside = cn::settings::broken_path(path);
        if (c.kept_aside) {
            // The damaged bytes are kept exactly, out of the way of the next save.
            EXPECT_FALSE(fs::exists(path));
            EXPECT_EQ(read_file(aside), *c.file);
        } else {
            // Loading must not rewrite a file it can use, even when it rejected a value in it:
            // `{"lan_bypass":"false"}` is still there byte for byte.
            EXPECT_FALSE(fs::exists(aside));
            if (c.file) {
                EXPECT_EQ(read_file(path), *c.file);
            }
        }
    }
}

TEST(SettingsFile, ADamagedFileReplacesAnOlderBrokenOne) {
    TempFolder folder;
    const fs::path path = cn::settings::settings_path(folder.path());
    // There is one place for a broken file, and it is already taken here. The newer damaged bytes
    // have to win, so "{{" replaces "old".
    write_file(cn::settings::broken_path(path), "old");
    write_file(path, "{{");
    auto loaded = cn::settings::load_settings(path);
    EXPECT_EQ(loaded.settings, Settings{});
    EXPECT_EQ(read_file(cn::settings::broken_path(path)), "{{");
}

// ---- writing the file ---------------------------------------------------------

TEST(SettingsFile, EverySettingRoundTripsPrivately) {
    // The fields come from the program's own table, so a true-or-false setting added there is
    // covered without touching this test.
    for (const auto& field : cn::settings::bool_fields()) {
        // Both values are needed, since one of them equals the default and would come back from a
        // load that ignored what the file says.
        for (bool value : {true, false}) {
            SCOPED_TRACE(std::string(field.key) + "=" + (value ? "true" : "false"));
            // The data folder does not exist yet on a first run.
            TempFolder folder;
            const fs::path data = folder.path() / "net.corvane.desktop";
            const fs::path path = cn::settings::settings_path(data);
            Settings settings;
            // Parsed as settings.*(field.member): the table entry holds a pointer to member, which
            // picks the field to set.
            settings.*field.member = value;
            settings.unknown = Json{{"theme", "dark"}};

            ASSERT_TRUE(cn::settings::save_settings(path, settings).ok());

            // The raw file is checked before loading it back, so a mistake shared by saving and
            // loading cannot cancel itself out. at() throws on a missing key, so a setting must be
            // written even when it has its default value.
            Json on_disk = Json::parse(read_file(path));
            EXPECT_EQ(on_disk.at(std::string(field.key)), value);
            EXPECT_EQ(on_disk.at("theme"), "dark");
            auto loaded = cn::settings::load_settings(path);
            EXPECT_EQ(loaded.settings, settings);
            EXPECT_TRUE(loaded.complaints.empty());

            struct stat info {};
            ASSERT_EQ(::stat(path.c_str(), &info), 0);
            // The mask drops the file type bits that st_mode also carries. What remains must be
            // 0600: read and write for the owner, nothing for group or others.
            EXPECT_EQ(info.st_mode & 0777, 0600u);
            // Written through a temporary file that is gone afterwards.
            EXPECT_EQ(folder_entries(data), std::vector<std::string>{"settings.json"});
        }
    }
    // The same round trip for the settings that take one of several texts, again driven by the
    // program's table, with each listed choice saved and loaded.
    for (const auto& field : cn::settings::choice_fields()) {
        for (auto choice : field.choices) {
            SCOPED_TRACE(std::string(field.key) + "=" + std::string(choice));
            TempFolder folder;
            const fs::path path = cn::settings::settings_path(folder.path());
            Settings settings;
            settings.*field.member = std::string(choice);
            ASSERT_TRUE(cn::settings::save_settings(path, settings).ok());
            EXPECT_EQ(Json::parse(read_file(path)).at(std::string(field.key)), choice);
            auto loaded = cn::settings::load_settings(path);
            EXPECT_EQ(loaded.settings, settings);
            EXPECT_TRUE(loaded.complaints.empty());
        }
    }
}

// ---- changes from the page ------------------------------------------------------

struct ChangeCase {
    const char* name;
    Json changes;
    std::optional<Settings> expected;  // none: refused
    // Part of the expected error, compared when the change is refused. It stays empty for accepted
    // changes, where it is not read.
    std::string error_part;
};

// A set of changes is taken whole or not at all: a valid `kill_switch` is refused together with
// `tunnel_mode` "Device", whose capital letter makes it no choice. An unknown key is an error
// here, whereas loading a file keeps it.
TEST(SettingsChanges, AppliesOnlyKnownWellTypedSettings) {
    const std::vector<ChangeCase> cases = {
        {"one setting", Json{{"lan_bypass", false}}, with(false), ""},
        {"same value again", Json{{"lan_bypass", true}}, Settings{}, ""},
        {"nothing", Json::object(), Settings{}, ""},
        {"unknown key", Json{{"lan_bypass", false}, {"theme", "dark"}}, std::nullopt,
         "unknown setting `theme`"},
        {"device mode", Json{{"tunnel_mode", "device"}, {"kill_switch", false}}, device_mode(false), ""},
        {"a mode that is no choice", Json{{"tunnel_mode", "full"}}, std::nullopt,
         "setting `tunnel_mode` must be \"proxy\" or \"device\", got \"full\""},
        {"a mode of the wrong type", Json{{"tunnel_mode", 1}}, std::nullopt, "setting `tunnel_mode` must be"},
        {"a good change with a bad one", Json{{"kill_switch", false}, {"tunnel_mode", "Device"}}, std::nullopt,
         "setting `tunnel_mode` must be"},
        {"wrong type", Json{{"lan_bypass", "off"}}, std::nullopt, "setting `lan_bypass` must be true or false, got \"off\""},
        {"not an object", Json::array({true}), std::nullopt, "must be an object"},
        // Auto-connect and the location it connects to.
        {"auto-connect on", Json{{"auto_connect", true}}, with_location(true, nullptr), ""},
        {"a numeric node id", Json{{"last_location", 42}}, with_location(false, 42), ""},
        {"a text node id", Json{{"last_location", "de-1"}}, with_location(false, "de-1"), ""},
        {"forgotten", Json{{"last_location", nullptr}}, Settings{}, ""},
        {"a node id of another kind", Json{{"last_location", 1.5}}, std::nullopt, "must be a node id"},
        {"an empty text", Json{{"last_location", ""}}, std::nullopt, "must be a node id"},
        {"an overlong text", Json{{"last_location", std::string(257, 'x')}}, std::nullopt, "must be a node id"},
        {"an object", Json{{"last_location", Json{{"id", 1}}}}, std::nullopt, "must be a node id"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        // The starting point is the defaults in each case, so the expected value is the defaults
        // plus the named changes, and nothing carries over between cases.
        auto changed = cn::settings::apply_changes(Settings{}, c.changes);
        if (c.expected) {
            ASSERT_TRUE(changed.ok()) << changed.error();
            EXPECT_EQ(changed.value(), *c.expected);
        } else {
            ASSERT_FALSE(changed.ok());
            EXPECT_NE(changed.error().find(c.error_part), std::string::npos) << changed.error();
        }
    }
}

// ---- the commands ----------------------------------------------------------------

const cn::host::Caller kApp{"main", "app://localhost/settings"};

// Relies on the dispatcher answering before dispatch returns, since the callback writes to a local
// variable by reference. If no answer has arrived by then, the exception fails the test.
cn::host::Answer call(const cn::host::Dispatcher& dispatcher, const char* name, const Json& args) {
    std::optional<cn::host::Answer> answer;
    dispatcher.dispatch(name, args, kApp, [&](cn::host::Answer a) { answer = std::move(a); });
    if (!answer) throw std::runtime_error("no answer");
    return *answer;
}

TEST(SettingsCommands, ReadAndChangeTheFile) {
    TempFolder folder;
    const fs::path path = cn::settings::settings_path(folder.path());
    // Two keys are enough: the first answer below must fill in the remaining settings from the
    // defaults, such as `kill_switch` true and `tunnel_mode` "proxy", and carry `theme` along.
    write_file(path, R"({"lan_bypass":false,"theme":"dark"})");
    cn::settings::SettingsStore store(path, cn::settings::load_settings(path).settings);
    cn::host::Dispatcher dispatcher;
    cn::host::add_settings_commands(dispatcher, store);

    auto got = call(dispatcher, "get_settings", Json::object());
    ASSERT_TRUE(got.ok()) << got.error();
    // The extra parentheses keep the macro from splitting the braced list at its commas. The same
    // holds for the comparison after set_settings.
    EXPECT_EQ(got.value(), (Json{{"lan_bypass", false},
                                 {"start_at_login", false},
                                 {"close_to_tray", false},
                                 {"auto_connect", false},
                                 {"kill_switch", true},
                                 {"last_location", nullptr},
                                 {"tunnel_mode", "proxy"},
                                 {"theme", "dark"}}));

    // The changes are partial and sit under their own key. Settings not named keep their values,
    // and the answer is the full result rather than just what changed.
    auto set = call(dispatcher, "set_settings",
                    Json{{"changes", {{"lan_bypass", true}, {"tunnel_mode", "device"}, {"kill_switch", false}}}});
    ASSERT_TRUE(set.ok()) << set.error();
    EXPECT_EQ(set.value(), (Json{{"lan_bypass", true},
                                 {"start_at_login", false},
                                 {"close_to_tray", false},
                                 {"auto_connect", false},
                                 {"kill_switch", false},
                                 {"last_location", nullptr},
                                 {"tunnel_mode", "device"},
                                 {"theme", "dark"}}));
    // Saved at once, the unknown key with it.
    EXPECT_EQ(Json::parse(read_file(path)), set.value());

    // The first two are refused for the shape of the arguments, the last two for a value inside
    // `changes`.
    const std::vector<std::pair<Json, std::string>> refused = {
        {Json::object(), "missing required key `changes`"},
        {Json{{"changes", true}}, "expected an object"},
        {Json{{"changes", {{"lan_bypass", 1}}}}, "setting `lan_bypass` must be true or false"},
        {Json{{"changes", {{"tunnel_mode", "tun"}}}}, "setting `tunnel_mode` must be \"proxy\" or \"device\""},
    };
    for (const auto& [args, part] : refused) {
        SCOPED_TRACE(args.dump());
        auto answer = call(dispatcher, "set_settings", args);
        ASSERT_FALSE(answer.ok());
        EXPECT_NE(answer.error().find(part), std::string::npos) << answer.error();
    }
    // After the refusals, file and store must both still equal the last accepted answer, so a
    // refused change has left no trace in either.
    EXPECT_EQ(Json::parse(read_file(path)), set.value());
    EXPECT_EQ(cn::settings::to_json(store.current()), set.value());
}

TEST(SettingsCommands, AChangeThatCannotBeSavedIsRefusedAndNotTaken) {
    TempFolder folder;
    // The settings file's folder is a plain file: nothing can be written there.
    write_file(folder.path() / "data", "");
    // The path runs through "data" as if it were a folder, so saving fails for any user, which
    // taking away write permission would not ensure for root.
    const fs::path path = cn::settings::settings_path(folder.path() / "data");
    cn::settings::SettingsStore store(path, Settings{});
    cn::host::Dispatcher dispatcher;
    cn::host::add_settings_commands(dispatcher, store);

    auto answer = call(dispatcher, "set_settings", Json{{"changes", {{"lan_bypass", false}}}});
    ASSERT_FALSE(answer.ok());
    // Just the start of the system error suffix is matched, leaving the number open.
    EXPECT_NE(answer.error().find("(os error "), std::string::npos) << answer.error();
    // The store must not run ahead of the disk: with the save failed, lan_bypass is still its
    // default true in memory, not the false that was asked for.
    EXPECT_EQ(store.current(), Settings{});
}

}  // namespace
