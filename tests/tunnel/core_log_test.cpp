// The core log on a real disk: a fresh file each run, rotation at the cap
// into one older file, both private, and the page's commands for it.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <string>

#include "main/core_log_commands.h"
#include "test_support.h"
#include "tunnel/control/core_log.h"

namespace {

namespace fs = std::filesystem;
using cn::tunnel::CoreLog;

std::string line_of(char fill, std::size_t length) { return std::string(length, fill); }

unsigned mode_of(const fs::path& path) {
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st.st_mode & 0777;
}

TEST(CoreLogFile, RotatesAtTheCapKeepingOneOlderFile) {
    cn::test::TempDir dir;
    const std::size_t cap = 100;
    CoreLog log(dir.path() / "data", cap);
    // 9 lines of 10 bytes with their line ends: 90 bytes, no rotation yet.
    for (int i = 0; i < 9; ++i) log.write_line(line_of('a', 9));
    EXPECT_FALSE(fs::exists(log.previous_path()));
    EXPECT_EQ(fs::file_size(log.current_path()), 90u);
    // Exactly at the cap still fits.
    log.write_line(line_of('b', 9));
    EXPECT_EQ(fs::file_size(log.current_path()), 100u);
    EXPECT_FALSE(fs::exists(log.previous_path()));
    // One byte more begins a new file; the full one becomes the older one.
    log.write_line("c");
    EXPECT_EQ(cn::test::read_file(log.current_path()), "c\n");
    EXPECT_EQ(fs::file_size(log.previous_path()), 100u);
    // And the older one is replaced at the next rotation: never more than two.
    for (int i = 0; i < 20; ++i) log.write_line(line_of('d', 9));
    EXPECT_LE(fs::file_size(log.current_path()), cap);
    EXPECT_LE(fs::file_size(log.previous_path()), cap);
    EXPECT_EQ(cn::test::read_file(log.previous_path()).find('c'), std::string::npos);
    std::size_t files = 0;
    for (auto& entry : fs::directory_iterator(dir.path() / "data")) files += entry.path().filename().string().rfind("core.log", 0) == 0;
    EXPECT_EQ(files, 2u);
    EXPECT_EQ(mode_of(log.current_path()), 0600u);
    EXPECT_EQ(mode_of(log.previous_path()), 0600u);
}

TEST(CoreLogFile, ALineLongerThanTheCapIsCutToFit) {
    cn::test::TempDir dir;
    CoreLog log(dir.path(), 64);
    log.write_line(line_of('x', 1000));
    EXPECT_EQ(cn::test::read_file(log.current_path()), line_of('x', 63) + "\n");
}

TEST(CoreLogFile, EachRunBeginsAFreshFileAndKeepsTheLastOne) {
    cn::test::TempDir dir;
    // A file left by an earlier run, readable by others as an old build left it.
    cn::test::write_file(dir.path() / "core.log", "earlier run\n");
    ::chmod((dir.path() / "core.log").c_str(), 0644);
    CoreLog log(dir.path());
    // Not private: refused for reading until this run has replaced it.
    EXPECT_FALSE(log.read_all());
    log.write_line("this run");
    EXPECT_EQ(cn::test::read_file(log.current_path()), "this run\n");
    EXPECT_EQ(mode_of(log.current_path()), 0600u);
    ::chmod(log.previous_path().c_str(), 0600);
    auto all = log.read_all();
    ASSERT_TRUE(all) << all.error();
    EXPECT_EQ(all.value(), "earlier run\nthis run\n");
}

TEST(CoreLogFile, NoLinkIsFollowed) {
    cn::test::TempDir dir;
    cn::test::write_file(dir.path() / "target", "someone else's\n");
    fs::create_symlink(dir.path() / "target", dir.path() / "core.log");
    CoreLog log(dir.path());
    log.write_line("ours");
    EXPECT_EQ(cn::test::read_file(dir.path() / "target"), "someone else's\n");
    EXPECT_EQ(cn::test::read_file(log.current_path()), "ours\n");
    EXPECT_TRUE(fs::is_symlink(log.previous_path()));  // the link itself, put aside
}

// The page's commands, with a recording opener in place of the desktop's.
struct Commands {
    cn::test::TempDir dir;
    std::shared_ptr<CoreLog> log = std::make_shared<CoreLog>(dir.path());
    cn::host::Dispatcher dispatcher;
    std::vector<fs::path> opened;
    Commands() {
        cn::host::add_core_log_commands(dispatcher, log, [this](const fs::path& path) -> cn::Result<std::monostate> {
            opened.push_back(path);
            return std::monostate{};
        });
    }
    cn::host::Answer call(const std::string& name) {
        std::optional<cn::host::Answer> answer;
        const cn::host::Caller app{"main", "app://localhost", true};
        dispatcher.dispatch(name, cn::host::Json::object(), app, [&](cn::host::Answer a) { answer = std::move(a); });
        EXPECT_TRUE(answer.has_value());
        return answer ? *answer : cn::host::Answer(cn::Error{"no answer"});
    }
};

TEST(CoreLogCommands, ReadAndOpen) {
    Commands c;
    auto empty = c.call("read_core_log");
    ASSERT_TRUE(empty) << empty.error();
    EXPECT_EQ(empty.value(), "");
    auto not_yet = c.call("open_core_log");
    ASSERT_FALSE(not_yet);
    EXPECT_EQ(not_yet.error(), cn::host::kCoreLogEmpty);
    EXPECT_TRUE(c.opened.empty());

    c.log->write_line("first");
    c.log->write_line("second");
    auto text = c.call("read_core_log");
    ASSERT_TRUE(text) << text.error();
    EXPECT_EQ(text.value(), "first\nsecond\n");
    auto opened = c.call("open_core_log");
    EXPECT_TRUE(opened) << opened.error();
    EXPECT_EQ(c.opened, std::vector<fs::path>{c.log->current_path()});
}

}  // namespace
