// The user's own proxy settings in custody on Linux, on whichever GSettings
// backend the run picked (keyfile, or dconf on a private session bus):
// settings are set and read back with the real `gsettings` tool in other
// processes. This program also runs the shared contract (earlier settings ×
// ways out, platform_contract/proxy_custody_contract.cpp) with the fixture
// at the end of this file.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <sys/wait.h>

#include <gio/gio.h>

#include <cstring>
#include <functional>

#include "../platform_contract/proxy_custody_fixture.h"
#include "test_support.h"
#include "tunnel/control/tunnel.h"

namespace fs = std::filesystem;
using cn::test::command_output;

namespace {

// Both lines include their newline and are compared with the whole of standard output, so a
// missing or an extra line fails a row.
const std::string kOn = "🪟 Linux: Системный прокси ВКЛЮЧЕН\n";
const std::string kOff = "🪟 Linux: Системный прокси ВЫКЛЮЧЕН\n";

// Every key the switch saves, as "schema key".
const char* const kKeys[] = {
    "org.gnome.system.proxy mode",         "org.gnome.system.proxy autoconfig-url",
    "org.gnome.system.proxy ignore-hosts", "org.gnome.system.proxy use-same-proxy",
    "org.gnome.system.proxy.http host",    "org.gnome.system.proxy.http port",
    "org.gnome.system.proxy.https host",   "org.gnome.system.proxy.https port",
    "org.gnome.system.proxy.ftp host",     "org.gnome.system.proxy.ftp port",
    "org.gnome.system.proxy.socks host",   "org.gnome.system.proxy.socks port",
};

// The quotes are for the shell that runs the command and keep the text in one argument. The text
// must hold no single quote, which would end the quoting early.
std::string quoted(const std::string& text) { return "'" + text + "'"; }

// What other programs see: `gsettings get` of every key, one line each.
std::string seen_by_others() {
    std::string all;
    // A key such as "org.gnome.system.proxy mode" becomes two arguments, schema and key. Error
    // output is merged in, so a read that fails shows up as a difference between two snapshots.
    for (const char* key : kKeys) all += std::string(key) + " = " + command_output(std::string("gsettings get ") + key + " 2>&1") + "\n";
    return all;
}

// Which keys hold a value of the user's own (not the default): what a
// `gsettings get` cannot tell apart, read with a fresh GSettings reader.
std::string own_values() {
    // A key the user never set reads as "(absent)", which keeps it apart from one set to the same
    // text as the default. A failed read becomes text too, so that a comparison reveals it.
    auto live = cn::platform::read_proxy_settings();
    if (!live) return "error: " + live.error();
    std::string all;
    for (const auto& value : live.value()) all += value.name + "=" + value.value.value_or("(absent)") + "\n";
    return all;
}

// The tool prints nothing on success, so any output is a failure. The ASSERT leaves only this
// helper, and the calling test goes on.
void gsettings_set(const std::string& schema_key, const std::string& value) {
    auto out = command_output("gsettings set " + schema_key + " " + quoted(value) + " 2>&1");
    ASSERT_EQ(out, "") << schema_key;
}

// What one run of the switch program gave back; status stays -1 unless the process exited by
// itself.
struct Ran {
    int status = -1;
    std::string out;
    std::string err;
};

// Runs the switch in a process of its own, with `env` added.
Ran switch_host(const std::string& job, const std::string& env = "") {
    // Removed when the function returns, which is after the return value below has read both
    // files.
    cn::test::TempDir dir;
    auto out = dir.path() / "out";
    auto err = dir.path() / "err";
    // `env` goes in unquoted, so besides assignments it may carry options ("-u DISPLAY") or a
    // wrapper command ("timeout 120"). It affects the child alone, and the readers in this process
    // keep their own settings.
    std::string command = "env " + env + " " PROXY_SWITCH_HOST " " + job + " >" + out.string() + " 2>" + err.string();
    int status = std::system(command.c_str());
    // A run ended by a signal has no exit code and gives -1, which no row expects.
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, cn::test::read_file(out), cn::test::read_file(err)};
}

// Asked for at each use instead of kept in a constant, because prepare_suite() changes the
// environment after the globals are set up.
fs::path data_folder() { return cn::platform::data_folder(); }
fs::path saved_file() { return data_folder() / "proxy-saved.json"; }

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    // The mask 07777 drops the file type and keeps the permission bits, so a real result is at
    // most 4095. The 0xFFFF for a file that cannot be examined can therefore never match an
    // expected mode.
    return ::stat(path.c_str(), &st) == 0 ? (st.st_mode & 07777) : 0xFFFF;
}

struct Earlier {
    const char* name;
    std::vector<std::pair<std::string, std::string>> values;  // schema key, value as typed
};
// Rows are picked by position: the tests below use 1 (company proxy), 2 (PAC file) and 3 (SOCKS),
// and the shared contract goes through them by index. Add new ones at the end.
const Earlier kEarlier[] = {
    {"none", {}},
    {"company http proxy",
     {{"org.gnome.system.proxy mode", "manual"},
      {"org.gnome.system.proxy.http host", "proxy.corp.example"},
      {"org.gnome.system.proxy.http port", "3128"},
      {"org.gnome.system.proxy.https host", "proxy.corp.example"},
      {"org.gnome.system.proxy.https port", "3128"},
      {"org.gnome.system.proxy ignore-hosts", "['localhost', '10.0.0.0/8']"}}},
    {"PAC file",
     {{"org.gnome.system.proxy mode", "auto"},
      {"org.gnome.system.proxy autoconfig-url", "http://wpad.corp.example/proxy.pac"}}},
    {"SOCKS to another host",
     {{"org.gnome.system.proxy mode", "manual"},
      {"org.gnome.system.proxy.socks host", "socks.corp.example"},
      {"org.gnome.system.proxy.socks port", "1080"},
      {"org.gnome.system.proxy use-same-proxy", "false"}}},
};

// While on: ours everywhere, nothing that could carry traffic past it.
void expect_ours(const std::string& where) {
    // Adds the caller's place to each failure below, since several ways of switching on may share
    // this check.
    SCOPED_TRACE(where);
    EXPECT_EQ(command_output("gsettings get org.gnome.system.proxy mode"), "'manual'");
    EXPECT_EQ(command_output("gsettings get org.gnome.system.proxy.socks host"), "'127.0.0.1'");
    EXPECT_EQ(command_output("gsettings get org.gnome.system.proxy.socks port"), "10808");
    // A host left over in one of these keys would send that kind of traffic elsewhere, and a
    // leftover PAC address would come back into play with the mode "auto".
    for (const char* key : {"org.gnome.system.proxy.http host", "org.gnome.system.proxy.https host",
                            "org.gnome.system.proxy.ftp host", "org.gnome.system.proxy autoconfig-url"})
        EXPECT_EQ(command_output(std::string("gsettings get ") + key), "''") << key;
    // GIO's own resolver, as a GNOME program asks it.
    auto answers = command_output("XDG_CURRENT_DESKTOP=GNOME " PROXY_RESOLVER_LOOKUP
                                  " http://example.com/ https://example.com/ ftp://example.com/ 2>&1");
    // GIO offers a SOCKS proxy as each SOCKS version it speaks, v5 first.
    const std::string socks = " socks5://127.0.0.1:10808 socks4a://127.0.0.1:10808 socks4://127.0.0.1:10808";
    EXPECT_EQ(answers, "resolver=GProxyResolverGnome\nhttp://example.com/" + socks + "\nhttps://example.com/" +
                           socks + "\nftp://example.com/" + socks);
}

// Standard output written while `step` runs (failures reported outside it).
std::string output_of(const std::function<void()>& step) {
    cn::test::StdoutCapture out;
    step();
    return out.text();
}

// Sets `earlier` from another process.
void arrange_earlier(const Earlier& earlier) {
    for (const auto& [key, value] : earlier.values) {
        if (value.front() == '[' || value == "true" || value == "false" || std::isdigit(value.front()))
            ASSERT_EQ(command_output("gsettings set " + key + " \"" + value + "\" 2>&1"), "") << key;
        else
            gsettings_set(key, value);
    }
}

// Prepares the settings store once for the suite, then returns keys and data folder to a clean
// state before each row, so rows do not depend on their order.
class ProxyCustody : public ::testing::Test {
protected:
    static void SetUpTestSuite() { cn::test::custody::prepare_suite(); }
    void SetUp() override { cn::test::custody::reset(); }

    void arrange(const Earlier& earlier) { arrange_earlier(earlier); }
};

// Under umask 022 a plain create would give 0755 for a folder and 0644 for a file. The 0700 and
// 0600 expected here must therefore come from the code that writes them.
TEST_F(ProxyCustody, SavedFileAndDataFolderArePrivateUnderUmask022) {
    arrange(kEarlier[1]);
    // Runs the switch in this process, not through switch_host(), so the mask set by
    // prepare_suite() applies directly.
    EXPECT_EQ(output_of([] { ASSERT_TRUE(cn::tunnel::enable_system_proxy()); }), kOn);
    EXPECT_EQ(mode_of(data_folder()), 0700u);
    EXPECT_EQ(mode_of(saved_file()), 0600u);
    // Only the file itself: no temporary left beside it.
    EXPECT_EQ(std::distance(fs::directory_iterator(data_folder()), fs::directory_iterator()), 1);
    auto text = cn::test::read_file(saved_file());
    // The saved file holds pairs of name and value. The single quotes are part of the value's
    // text, and null marks a key the user had not set, which must be unset again later instead of
    // written as empty.
    EXPECT_NE(text.find("[\"http.host\",\"'proxy.corp.example'\"]"), std::string::npos) << text;
    EXPECT_NE(text.find("[\"ftp.host\",null]"), std::string::npos) << text;  // absent stays absent
    cn::tunnel::disable_system_proxy_silently();

    // A data folder left open by an earlier version is narrowed.
    fs::create_directories(data_folder());
    fs::permissions(data_folder(), fs::perms(0755));
    ASSERT_TRUE(cn::platform::create_folders(data_folder()));
    EXPECT_EQ(mode_of(data_folder()), 0700u);
    auto config = data_folder() / "config.json";
    // The old content has 19 characters and the new one 8, so a write that did not cut the file
    // would leave a visible tail.
    cn::test::write_file(config, "old, longer content");
    fs::permissions(config, fs::perms(0644));
    ASSERT_TRUE(cn::platform::write_private_file(config, "{\"id\":1}"));
    EXPECT_EQ(cn::test::read_file(config), "{\"id\":1}");
    EXPECT_EQ(mode_of(config), 0600u);
    // The folder "none" does not exist. The write must fail with the system's own message and not
    // create the parent.
    auto refused = cn::platform::write_private_file(data_folder() / "none" / "x", "y");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error(), cn::platform::os_error_text(ENOENT));
}

TEST_F(ProxyCustody, RestartWithOurSettingsLiveButNothingSavedSwitchesOff) {
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"org.gnome.system.proxy mode", "manual"}, {"org.gnome.system.proxy.socks host", "127.0.0.1"}})
        gsettings_set(key, value);
    ASSERT_EQ(command_output("gsettings set org.gnome.system.proxy.socks port 10808"), "");
    auto recovered = switch_host("recover");
    EXPECT_EQ(recovered.out, kOff);
    EXPECT_EQ(command_output("gsettings get org.gnome.system.proxy mode"), "'none'");
}

// The counterpart of the row above: the live settings are not ours and nothing is saved, so
// neither job may touch them.
TEST_F(ProxyCustody, WithNothingSavedOffLeavesAProxyOfTheUsersOwn) {
    arrange(kEarlier[1]);
    const std::string before = seen_by_others();
    for (const char* job : {"off", "recover"}) {
        auto ran = switch_host(job);
        EXPECT_EQ(ran.status, 0);
        // "off" answers with its line even when it changed nothing, while "recover" stays silent
        // unless it had something to undo.
        EXPECT_EQ(ran.out, std::string(job) == "off" ? kOff : "") << job;
        EXPECT_EQ(seen_by_others(), before) << job;
    }
}

// Each environment breaks a different stage: the choice of backend, the search for schemas, and
// the commit to dconf. Each time the program exits with 1 and prints its error instead of the on
// line.
TEST_F(ProxyCustody, SwitchOnFailuresCarryGiosMessageAndChangeNothing) {
    arrange(kEarlier[2]);
    const std::string before = seen_by_others();
    // An existing but empty folder, used as the only data folder so that GIO finds no schemas in
    // it.
    cn::test::TempDir empty;
    struct Case {
        const char* name;
        std::string env;
        std::string message;
    } cases[] = {
        {"no backend other programs read", "GSETTINGS_BACKEND=memory", "\"memory\" backend"},
        {"no schemas", "XDG_DATA_DIRS=" + empty.path().string() + " GSETTINGS_SCHEMA_DIR=", "No schemas installed"},
        {"dconf without its bus", "-u DISPLAY GSETTINGS_BACKEND=dconf DBUS_SESSION_BUS_ADDRESS=unix:path=/nonexistent",
         "failed to commit changes to dconf: Could not connect"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto ran = switch_host("on", c.env);
        EXPECT_EQ(ran.status, 1);
        EXPECT_EQ(ran.out, "");
        EXPECT_NE(ran.err.find("Не удалось включить системный прокси: "), std::string::npos) << ran.err;
        EXPECT_NE(ran.err.find(c.message), std::string::npos) << ran.err;
        // A file left by a failed switch would make a later start believe that there is something
        // to restore.
        EXPECT_FALSE(fs::exists(saved_file()));
        EXPECT_EQ(seen_by_others(), before);
    }
}

// Switches on normally, then runs "off" alone on the memory backend, which cannot reach the real
// settings. The failure goes to standard output in place of the off line, and the exit status is
// still 0.
TEST_F(ProxyCustody, SwitchOffFailureIsReportedInsteadOfTheOffLineAndTheFileWaitsForTheNextStart) {
    arrange(kEarlier[3]);
    const std::string before = seen_by_others();
    ASSERT_EQ(switch_host("on").out, kOn);
    auto off = switch_host("off", "GSETTINGS_BACKEND=memory");
    EXPECT_EQ(off.status, 0);
    EXPECT_EQ(off.out, "Не удалось выключить системный прокси: GSettings: no settings backend that other programs "
                       "read (GIO chose the \"memory\" backend; is dconf-gsettings-backend installed?)\n");
    // The file is the only copy of the user's settings while ours are live, so it may be removed
    // only after they are back. The "recover" below depends on it.
    EXPECT_TRUE(fs::exists(saved_file()));
    auto recovered = switch_host("recover");
    EXPECT_EQ(recovered.out, kOff);
    EXPECT_EQ(seen_by_others(), before);
    EXPECT_FALSE(fs::exists(saved_file()));
}

// The earlier settings cannot be read back, but leaving the proxy pointed at a core that is gone
// would be worse. The mode goes to "none", the reason goes to standard error, and the file no
// longer stands in the way.
TEST_F(ProxyCustody, UnreadableSavedFileIsReportedAndOursStillGoOff) {
    ASSERT_EQ(switch_host("on").out, kOn);
    cn::test::write_file(saved_file(), "{not json");
    auto off = switch_host("off");
    EXPECT_EQ(off.out, kOff);
    EXPECT_NE(off.err.find("proxy-saved.json"), std::string::npos) << off.err;
    EXPECT_EQ(command_output("gsettings get org.gnome.system.proxy mode"), "'none'");
    EXPECT_FALSE(fs::exists(saved_file()));
}

// What GIO's resolver (as a GNOME program asks it) answers for each URL, while
// on with and without the local-network bypass, and after off: the user's
// own exceptions do not apply while on and are back afterwards.
TEST_F(ProxyCustody, ExceptionsWhileOnAreOursAndTheUsersComeBack) {
    gsettings_set("org.gnome.system.proxy mode", "manual");
    gsettings_set("org.gnome.system.proxy.http host", "proxy.corp.example");
    ASSERT_EQ(command_output("gsettings set org.gnome.system.proxy.http port 3128 2>&1"), "");
    ASSERT_EQ(command_output("gsettings set org.gnome.system.proxy ignore-hosts \"['*.example.com']\" 2>&1"), "");
    const std::string socks = "socks5://127.0.0.1:10808 socks4a://127.0.0.1:10808 socks4://127.0.0.1:10808";
    const std::string corp = "http://proxy.corp.example:3128";
    const std::string direct = "direct://";
    const char* const urls[] = {"http://10.1.2.3/",   "http://172.31.0.1/", "http://192.168.1.1/",
                                "http://169.254.1.1/", "http://[fd00::1]/",  "http://[fe80::1]/",
                                "http://127.0.0.1/",  "http://localhost/",  "http://example.com/",
                                "http://www.example.com/"};
    struct Phase {
        const char* name;
        const char* job;  // of the switch host; none: as the user left it
        std::vector<std::string> answers;  // per URL
    } phases[] = {
        {"on with the bypass", "on",
         {direct, direct, direct, direct, direct, direct, direct, direct, socks, socks}},
        {"on without the bypass", "on-without-lan-bypass",
         {socks, socks, socks, socks, socks, socks, direct, direct, socks, socks}},
        // GIO takes "*.example.com" to cover example.com itself.
        {"off again", "off", {corp, corp, corp, corp, corp, corp, corp, corp, direct, direct}},
    };
    // All ten URLs go into one lookup, so one process answers for the whole phase.
    std::string lookup = "XDG_CURRENT_DESKTOP=GNOME " PROXY_RESOLVER_LOOKUP;
    for (const char* url : urls) lookup += std::string(" ") + url;
    for (const auto& phase : phases) {
        SCOPED_TRACE(phase.name);
        // The last phase runs "off" when the pass before has already switched off. It thus also
        // shows that a second "off" leaves the user's settings alone.
        auto ran = switch_host(phase.job);
        ASSERT_EQ(ran.status, 0) << ran.err;
        std::string expected = "resolver=GProxyResolverGnome";
        for (std::size_t i = 0; i < std::size(urls); ++i) expected += "\n" + std::string(urls[i]) + " " + phase.answers[i];
        EXPECT_EQ(command_output(lookup + " 2>&1"), expected);
        // Each "on" phase is switched off again, so that the next one starts from the user's own
        // settings.
        if (std::string(phase.job) != "off") {
            ASSERT_EQ(switch_host("off").out, kOff);
        }
    }
    EXPECT_EQ(command_output("gsettings get org.gnome.system.proxy ignore-hosts"), "['*.example.com']");
}

// A saved file we did not write, or that broke: ours still go off, nothing of
// it is applied, the run neither hangs nor swells, and the file is kept aside.
TEST_F(ProxyCustody, ABrokenOrHostileSavedFileIsPutAsideAndOursStillGoOff) {
    // Valid in form, with known keys, so only its permissions or its owner can be the reason to
    // refuse it. If applied, it would send HTTP to evil.example:8080, which the check of http.host
    // below would show.
    const std::string attacker =
        R"({"settings":[["mode","'manual'"],["http.host","'evil.example'"],["http.port","8080"]]})";
    struct Attack {
        const char* name;
        std::function<void(const fs::path&)> plant;
        std::string reason;  // in the note on standard error
    };
    // Makes a planter for a given content and mode. Both are captured by value, as the parameters
    // are gone when the planter runs. The chmod follows the write, so the umask has no say in the
    // final mode.
    auto text = [](std::string content, unsigned mode) {
        return [content, mode](const fs::path& file) {
            cn::test::write_file(file, content);
            ASSERT_EQ(::chmod(file.c_str(), mode), 0);
        };
    };
    // The first row passes its length of 10 because the content begins with a NUL, at which a
    // plain C string would end. The reasons are fragments looked for in the note, not whole
    // messages.
    const Attack attacks[] = {
        {"garbage", text(std::string("\0\xff\x01garbage", 10), 0600), "not readable"},
        {"empty", text("", 0600), "not readable"},
        {"truncated", text(R"({"settings":[["mode","'man)", 0600), "not readable"},
        {"unknown key", text(R"({"settings":[["mode","'none'"],["evil.key","'x'"]]})", 0600),
         "unknown setting \"evil.key\""},
        {"the same key twice", text(R"({"settings":[["mode","'none'"],["mode","'auto'"]]})", 0600), "twice"},
        {"a FIFO", [](const fs::path& file) { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
        {"a symbolic link to /dev/zero",
         [](const fs::path& file) { fs::create_symlink("/dev/zero", file); }, "symbolic link"},
        {"200 MB",
         [](const fs::path& file) {
             cn::test::write_file(file, "");
             ASSERT_EQ(::chmod(file.c_str(), 0600), 0);
             // Sets the size to 209,715,200 bytes without writing them, so the row stays quick
             // while the file is far above the limit of 65,536.
             fs::resize_file(file, 200u << 20);
         },
         "larger than 65536 bytes"},
        {"readable by other accounts", text(attacker, 0644), "open to other accounts"},
        {"planted by another account under umask 000",
         [&](const fs::path& file) {
             // Mode and owner are both wrong in this case, and the note is expected to name the
             // owner.
             cn::test::write_file(file, attacker);
             ASSERT_EQ(::chmod(file.c_str(), 0666), 0);
             // Needs root, as the CI runs: the file of another account.
             ASSERT_EQ(::chown(file.c_str(), 65534, 65534), 0) << "chown needs root: " << std::strerror(errno);
         },
         "owned by another account"},
    };
    // The += keeps it in the same folder as "proxy-saved.json.broken"; / would have named an entry
    // below the file.
    auto aside = saved_file();
    aside += ".broken";
    for (const auto& attack : attacks) {
        for (const char* job : {"off", "recover"}) {
            SCOPED_TRACE(std::string(attack.name) + " × " + job);
            // One test body goes through ten files with two jobs each, so the reset that gtest
            // does once per row is called by hand for each of the 20 rounds.
            SetUp();
            arrange(kEarlier[2]);
            ASSERT_EQ(switch_host("on").out, kOn);
            // The good file from the "on" must go first, because mkfifo() and create_symlink()
            // fail on a name already in use.
            fs::remove(saved_file());
            attack.plant(saved_file());
            // The bound only stops a hang from holding up the run.
            auto ran = switch_host(job, "timeout 120");
            EXPECT_EQ(ran.status, 0);
            EXPECT_EQ(ran.out, kOff);
            EXPECT_NE(ran.err.find("proxy-saved.json: "), std::string::npos) << ran.err;
            EXPECT_NE(ran.err.find(attack.reason), std::string::npos) << ran.err;
            EXPECT_NE(ran.err.find("(kept as proxy-saved.json.broken)"), std::string::npos) << ran.err;
            // The user had a PAC file, yet "none" is right here: the only record of it was
            // replaced, and nothing from the planted file may be used.
            EXPECT_EQ(command_output("gsettings get org.gnome.system.proxy mode"), "'none'");
            EXPECT_EQ(command_output("gsettings get org.gnome.system.proxy.http host"), "''");
            // Uses symlink_status() to judge the name itself. A plain exists() would follow the
            // link to /dev/zero and say nothing about the link.
            EXPECT_FALSE(fs::exists(fs::symlink_status(saved_file())));
            EXPECT_TRUE(fs::exists(fs::symlink_status(aside)));
            // The next connection saves the user's settings afresh.
            ASSERT_EQ(switch_host("on").out, kOn);
            // A second "on" must not be hindered by the file kept aside, and its new file has to
            // be private again.
            EXPECT_EQ(mode_of(saved_file()), 0600u);
            EXPECT_EQ(switch_host("off").out, kOff);
        }
    }
}

// With a mask of 0 nothing is taken away from the requested modes, so a default create would give
// 0777 and 0666. Only modes chosen by the code itself can pass here.
TEST_F(ProxyCustody, UnderUmask000OurFolderAndFileArePrivate) {
    ::umask(0);
    arrange(kEarlier[1]);
    // The child inherits the mask of 0. The usual 022 is put back straight afterwards, since the
    // mask belongs to the whole process and would carry over into later rows.
    auto on = switch_host("on");
    ::umask(022);
    EXPECT_EQ(on.out, kOn) << on.err;
    EXPECT_EQ(mode_of(data_folder()), 0700u);
    EXPECT_EQ(mode_of(saved_file()), 0600u);
    EXPECT_EQ(switch_host("off").out, kOff);
}

// Plasma's kioslaverc, through the real kwriteconfig5, beside GNOME's keys.
// Needs a session bus to see the settings-changed signal (the dconf run).
TEST_F(ProxyCustody, KdeKioslavercFollowsOnSessionBus) {
    const std::string kde = "XDG_CURRENT_DESKTOP=KDE";
    const std::string group = " --file kioslaverc --group 'Proxy Settings' --key ";
    // The default "(absent)" tells a key that is missing from one that is empty. The switch
    // empties some keys while on, and afterwards they must be missing again, not just empty.
    auto kread = [&](const std::string& key) {
        return command_output("kreadconfig5" + group + "'" + key + "' --default '(absent)' 2>&1");
    };
    const char* const keys[] = {"ProxyType",  "httpProxy", "httpsProxy", "ftpProxy", "socksProxy",
                                "Proxy Config Script", "NoProxyFor", "ReversedException"};
    auto all = [&] {
        std::string text;
        for (const char* key : keys) text += std::string(key) + "=" + kread(key) + "\n";
        return text;
    };
    // Starts without Plasma settings from other runs. XDG_CONFIG_HOME must be set by now:
    // prepare_suite() does so for the keyfile store, and the runner for the dconf one.
    fs::remove(fs::path(std::getenv("XDG_CONFIG_HOME")) / "kioslaverc");
    for (const auto& [key, value] : std::vector<std::pair<std::string, std::string>>{
             {"ProxyType", "1"}, {"httpProxy", "http://proxy.corp.example 3128"}, {"NoProxyFor", "localhost"}})
        ASSERT_EQ(command_output("kwriteconfig5" + group + key + " '" + value + "' 2>&1"), "");
    arrange(kEarlier[1]);
    // Both desktops are recorded, because the switch under KDE writes GNOME's keys as well.
    const std::string plasma_before = all();
    const std::string gnome_before = seen_by_others();

    GError* error = nullptr;
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, &error);
    ASSERT_TRUE(bus) << error->message;
    int signals = 0;
    // Subscribed before the first switch, so that its signal cannot be missed. The callback gets
    // the address of the local counter and must be unsubscribed before that goes out of scope.
    guint id = g_dbus_connection_signal_subscribe(
        bus, nullptr, "org.kde.KIO.Scheduler", "reparseSlaveConfiguration", "/KIO/Scheduler", nullptr,
        G_DBUS_SIGNAL_FLAGS_NONE,
        [](GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar*, GVariant*, gpointer count) {
            ++*static_cast<int*>(count);
        },
        &signals, nullptr);
    // The callback runs only while the main context is iterated, which happens here on the test's
    // own thread, so the counter needs no lock. The count is a running total: 1 after "on", 2
    // after "off".
    auto signalled = [&](int expected) {
        return cn::test::wait_until([&] {
            while (g_main_context_iteration(nullptr, FALSE)) {
            }
            return signals >= expected;
        });
    };

    auto on = switch_host("on", kde);
    ASSERT_EQ(on.out, kOn) << on.err;
    EXPECT_EQ(kread("ProxyType"), "1");
    // Plasma separates host and port with a space, as in the httpProxy value arranged above, not
    // with a colon.
    EXPECT_EQ(kread("socksProxy"), "socks://127.0.0.1 10808");
    for (const char* emptied : {"httpProxy", "httpsProxy", "ftpProxy", "Proxy Config Script"})
        EXPECT_EQ(kread(emptied), "") << emptied;
    // The user's exceptions are replaced by ours while on.
    EXPECT_EQ(kread("NoProxyFor"),
              "localhost,127.0.0.0/8,::1,10.0.0.0/8,172.16.0.0/12,192.168.0.0/16,169.254.0.0/16,fc00::/7,fe80::/10");
    EXPECT_EQ(kread("ReversedException"), "false");
    EXPECT_TRUE(signalled(1));
    EXPECT_EQ(command_output("gsettings get org.gnome.system.proxy.socks port"), "10808");

    auto off = switch_host("off", kde);
    EXPECT_EQ(off.out, kOff) << off.err;
    EXPECT_EQ(all(), plasma_before);
    EXPECT_EQ(seen_by_others(), gnome_before);
    EXPECT_TRUE(signalled(2));

    // Killed while on, then recovered by the next start.
    cn::test::TempDir dir;
    auto err = dir.path() / "err";
    // The shell starts the program in the background and prints its pid. Its standard output goes
    // to /dev/null, as otherwise it would keep the pipe open and command_output() would wait for
    // it to end.
    std::string command =
        "env " + kde + " " PROXY_SWITCH_HOST " on-and-wait >/dev/null 2>" + err.string() + " & echo $!";
    long pid = std::atol(command_output(command).c_str());
    // The program writes this line once the proxy is on. The file must hold exactly that, so an
    // error message beside it would fail the wait and be shown.
    ASSERT_TRUE(cn::test::wait_until([&] { return cn::test::read_file(err) == "waiting\n"; }))
        << cn::test::read_file(err);
    EXPECT_EQ(kread("socksProxy"), "socks://127.0.0.1 10808");
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // SIGKILL gives the program no chance to switch off, so ours stay live. Recovery starts only
    // once the process is really gone, so the two cannot overlap.
    ASSERT_TRUE(cn::test::wait_until([&] { return cn::test::process_gone(pid); }));
    EXPECT_EQ(switch_host("recover", kde).out, kOff);
    EXPECT_EQ(all(), plasma_before);
    EXPECT_EQ(seen_by_others(), gnome_before);

    // Ends the callback's hold on the local counter before the reference to the shared bus
    // connection is given up.
    g_dbus_connection_signal_unsubscribe(bus, id);
    g_object_unref(bus);
}

}  // namespace

// ---- the fixture of the shared contract --------------------------------------

namespace cn::test::custody {

// Copied from the constants above. Globals of one source file are initialised from top to bottom,
// so these must stay below kOn and kOff.
const std::string kOnLine = kOn;
const std::string kOffLine = kOff;

// The static makes repeated calls harmless, so both this suite and the shared contract may call
// it. It also clears the desktop name, so that only rows which ask for KDE touch Plasma's file,
// and sets the umask that the permission row counts on.
void prepare_suite() {
    static const bool prepared = [] {
        // A private store unless the runner gave one (the dconf run does: its
        // bus's service must use the same folders).
        if (!std::getenv("GSETTINGS_BACKEND")) ::setenv("GSETTINGS_BACKEND", "keyfile", 1);
        if (std::string(std::getenv("GSETTINGS_BACKEND")) == "keyfile") {
            // Static, so that the folder lasts until the program ends. The settings store of every
            // later row lives in it.
            static cn::test::TempDir home;
            ::setenv("XDG_CONFIG_HOME", home.path().c_str(), 1);
        }
        ::unsetenv("XDG_CURRENT_DESKTOP");
        ::umask(022);
        return true;
    }();
    (void)prepared;
}

void reset() {
    command_output("gsettings reset-recursively org.gnome.system.proxy 2>&1");
    // With an error code given, a folder that cannot be removed does not throw and end the run.
    std::error_code ec;
    fs::remove_all(data_folder(), ec);
}

std::size_t earlier_count() { return std::size(kEarlier); }
std::string earlier_name(std::size_t earlier) { return kEarlier[earlier].name; }
void arrange(std::size_t earlier) { arrange_earlier(kEarlier[earlier]); }
// Joins two views because neither is enough: the first shows what programs get, the second whether
// a key is set at all. A key restored by writing its default would pass the first and fail the
// second.
std::string snapshot() { return seen_by_others() + own_values(); }
// The leading :: reaches the helper at the top of the file; without it the function would call
// itself.
void expect_ours(const std::string& where) { ::expect_ours(where); }

std::int64_t start_host_on_and_wait() {
    cn::test::TempDir dir;
    // The folder goes when this function returns, though the program still has the file open. On
    // Linux it can go on writing to a file whose name is gone.
    auto err = dir.path() / "err";
    std::string command = std::string(PROXY_SWITCH_HOST) + " on-and-wait >/dev/null 2>" + err.string() + " & echo $!";
    long pid = std::atol(command_output(command).c_str());
    // atol() gives 0 for text that is not a number, so a program that did not start comes back as
    // 0, not as a pid.
    if (pid <= 0) return 0;
    EXPECT_TRUE(cn::test::wait_until([&] { return cn::test::read_file(err) == "waiting\n"; }))
        << cn::test::read_file(err);
    return pid;
}

void kill_host(std::int64_t pid) {
    ::kill(static_cast<pid_t>(pid), SIGKILL);
    // Waits for the end of the process, so the contract's next step does not meet a program that
    // is still running.
    EXPECT_TRUE(cn::test::wait_until([&] { return cn::test::process_gone(static_cast<long>(pid)); }));
}

Ran switch_host(const std::string& job) {
    // Calls the helper above with no extra environment and hands its three fields on in the order
    // status, output, error.
    auto ran = ::switch_host(job);
    return {ran.status, ran.out, ran.err};
}

}  // namespace cn::test::custody
