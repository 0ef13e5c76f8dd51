// Start at login on Linux: the autostart entry the setting makes, checked by
// desktop-file-validate, and its removal; the entry brought in line at
// start-up; a change the system refuses is refused and not saved.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>

#include "main/dispatcher.h"
#include "main/login_start.h"
#include "main/settings_commands.h"
#include "platform/linux/autostart_entry.h"
#include "platform/platform.h"
#include "settings/settings_file.h"
#include "settings/settings_store.h"
#include "support/temp_dir.h"

namespace {

namespace fs = std::filesystem;
using cn::settings::Json;
using cn::settings::Settings;

const cn::host::Caller kApp{"main", "app://localhost/about"};

cn::host::Answer call(const cn::host::Dispatcher& dispatcher, const Json& changes) {
    std::optional<cn::host::Answer> answer;
    dispatcher.dispatch("set_settings", Json{{"changes", changes}}, kApp,
                        [&](cn::host::Answer a) { answer = std::move(a); });
    if (!answer) throw std::runtime_error("no answer");
    return *answer;
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

void write_file(const fs::path& path, const std::string& bytes) {
    std::ofstream out(path, std::ios::binary);
    out << bytes;
}

// desktop-file-validate's verdict on `file`: its output, empty when valid.
std::string validate(const fs::path& file) {
    const std::string command = std::string(CN_DESKTOP_FILE_VALIDATE) + " '" + file.string() + "' 2>&1";
    FILE* pipe = ::popen(command.c_str(), "r");
    if (!pipe) return "cannot run desktop-file-validate";
    std::string out;
    char buffer[512];
    while (std::fgets(buffer, sizeof buffer, pipe)) out += buffer;
    const int status = ::pclose(pipe);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) out += "(exit " + std::to_string(status) + ")";
    return out;
}

std::string self_path() { return fs::read_symlink("/proc/self/exe").string(); }

// The user's config folder for this test: data folder and autostart folder
// both follow XDG_CONFIG_HOME.
class LoginStart : public ::testing::Test {
protected:
    void SetUp() override { ::setenv("XDG_CONFIG_HOME", config.path().c_str(), 1); }
    void TearDown() override { ::unsetenv("XDG_CONFIG_HOME"); }

    fs::path entry() const { return config.path() / "autostart" / "net.corvane.desktop.desktop"; }
    fs::path settings_file() const { return config.path() / "net.corvane.desktop" / "settings.json"; }

    cn::test::TempDir config{"cn-autostart-"};
};

TEST_F(LoginStart, TheSettingMakesAValidEntryAndTurningItOffRemovesIt) {
    fs::create_directories(settings_file().parent_path());
    cn::settings::SettingsStore store(settings_file(), Settings{});
    cn::host::follow_start_at_login(store);
    cn::host::Dispatcher dispatcher;
    cn::host::add_settings_commands(dispatcher, store);
    EXPECT_FALSE(fs::exists(entry())) << "off by default, so no entry";

    auto on = call(dispatcher, {{"start_at_login", true}});
    ASSERT_TRUE(on.ok()) << on.error();
    ASSERT_TRUE(fs::exists(entry()));
    EXPECT_EQ(validate(entry()), "");
    const std::string text = read_file(entry());
    // The running program, started hidden; TryExec makes a removed program's entry inert.
    EXPECT_NE(text.find("\nExec=\"" + self_path() + "\" --hidden\n"), std::string::npos) << text;
    EXPECT_NE(text.find("\nTryExec=" + self_path() + "\n"), std::string::npos) << text;
    EXPECT_EQ(Json::parse(read_file(settings_file()))["start_at_login"], true);

    // Other settings leave the entry alone.
    const auto written = fs::last_write_time(entry());
    ASSERT_TRUE(call(dispatcher, {{"close_to_tray", true}}).ok());
    EXPECT_EQ(fs::last_write_time(entry()), written);

    auto off = call(dispatcher, {{"start_at_login", false}});
    ASSERT_TRUE(off.ok()) << off.error();
    EXPECT_FALSE(fs::exists(entry()));
    EXPECT_EQ(Json::parse(read_file(settings_file()))["start_at_login"], false);
    // Turning off what is gone already is no failure.
    EXPECT_TRUE(cn::platform::set_start_at_login(false).ok());
}

TEST_F(LoginStart, StartUpBringsTheEntryInLineWithTheSetting) {
    struct Row {
        const char* name;
        bool setting;
        std::optional<std::string> entry_before;  // none: no entry
        bool entry_after;
    };
    const Row rows[] = {
        {"on, entry missing", true, std::nullopt, true},
        {"on, entry of a program that moved", true, "[Desktop Entry]\nType=Application\nName=CorvaneNet\nExec=/old/corvanenet --hidden\n", true},
        {"off, entry left behind", false, "[Desktop Entry]\nType=Application\nName=CorvaneNet\nExec=corvanenet\n", false},
        {"off, nothing there", false, std::nullopt, false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        fs::remove_all(config.path() / "autostart");
        if (row.entry_before) {
            fs::create_directories(entry().parent_path());
            write_file(entry(), *row.entry_before);
        }
        Settings s;
        s.start_at_login = row.setting;
        cn::settings::SettingsStore store(settings_file(), s);
        cn::host::follow_start_at_login(store);
        ASSERT_EQ(fs::exists(entry()), row.entry_after);
        if (row.entry_after) {
            EXPECT_EQ(validate(entry()), "");
            EXPECT_NE(read_file(entry()).find("Exec=\"" + self_path() + "\" --hidden"), std::string::npos);
        }
    }
}

TEST_F(LoginStart, AnEntryThatCannotBeMadeRefusesTheChange) {
    fs::create_directories(settings_file().parent_path());
    write_file(config.path() / "autostart", "not a folder");
    cn::settings::SettingsStore store(settings_file(), Settings{});
    cn::host::follow_start_at_login(store);
    cn::host::Dispatcher dispatcher;
    cn::host::add_settings_commands(dispatcher, store);

    auto answer = call(dispatcher, {{"start_at_login", true}});
    ASSERT_FALSE(answer.ok());
    EXPECT_NE(answer.error().find("(os error "), std::string::npos) << answer.error();
    EXPECT_FALSE(store.current().start_at_login);
    EXPECT_FALSE(fs::exists(settings_file())) << "a refused change is not saved";
}

// Paths the Exec and TryExec quoting must carry; each entry must validate.
TEST(AutostartEntry, OddPathsStayValidAndQuoted) {
    struct Row {
        const char* path;
        const char* exec;  // the Exec line expected
    };
    const Row rows[] = {
        {"/usr/lib/corvanenet/corvanenet", R"(Exec="/usr/lib/corvanenet/corvanenet" --hidden)"},
        {"/home/a b/Мои программы/corvanenet", R"(Exec="/home/a b/Мои программы/corvanenet" --hidden)"},
        {"/opt/100%/cn", R"(Exec="/opt/100%%/cn" --hidden)"},
        {"/opt/$HOME/\"q\"/`x`/cn", R"(Exec="/opt/\\$HOME/\\"q\\"/\\`x\\`/cn" --hidden)"},
        {"/opt/back\\slash/cn", R"(Exec="/opt/back\\\\slash/cn" --hidden)"},
    };
    cn::test::TempDir folder{"cn-entry-"};
    for (const auto& row : rows) {
        SCOPED_TRACE(row.path);
        auto text = cn::platform::linux_autostart::entry_text(row.path);
        ASSERT_TRUE(text.has_value());
        EXPECT_NE(text->find(std::string("\n") + row.exec + "\n"), std::string::npos) << *text;
        const fs::path file = folder.path() / "net.corvane.desktop.desktop";
        write_file(file, *text);
        EXPECT_EQ(validate(file), "");
    }
    EXPECT_FALSE(cn::platform::linux_autostart::entry_text("/opt/two\nlines").has_value());
}

}  // namespace
