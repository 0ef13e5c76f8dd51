// The window-command table both shells use, over a recording double of the
// platform calls (the real windows are driven by the window tests): what
// each command answers, the maximize toggle following the configuration,
// and the grant covering exactly the table. Run on both platforms.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "main/shell_grant.h"
#include "main/window_command_table.h"
#include "policy/app_origin.h"

namespace {

using namespace cn::host;

// Test double: records what the table asked the platform to do.
class RecordingWindowCallsDouble final : public WindowCalls {
public:
    bool maximized = false;
    bool pressed = false;
    std::vector<std::string> done;

    PixelSize inner_size() override { return {350, 650}; }
    PixelSize outer_size() override { return {352, 690}; }
    PixelPoint inner_position() override { return {10, 40}; }
    PixelPoint outer_position() override { return {9, 0}; }
    PixelPoint cursor_position() override { return {5, 6}; }
    double scale_factor() override { return 1.5; }
    std::string title() override { return "CorvaneNet"; }
    bool dark_theme() override { return true; }
    bool flag(WindowFlag f) override { return f == WindowFlag::maximized ? maximized : f == WindowFlag::visible; }
    cn::Result<std::monostate> start_dragging() override {
        if (!pressed) return cn::Error{"no pointer press to start dragging from"};
        done.push_back("drag");
        return std::monostate{};
    }
    void set_maximized(bool m) override {
        maximized = m;
        done.push_back(m ? "maximize" : "restore");
    }
};

Answer call(Dispatcher& d, const std::string& name) {
    std::optional<Answer> out;
    d.dispatch(name, Json::object(), Caller{"main", std::string(cn::policy::kAppOrigin) + "/"},
               [&](Answer a) { out.emplace(std::move(a)); });
    EXPECT_TRUE(out) << name;
    return out.value_or(Answer(cn::Error{"<none>"}));
}

TEST(WindowCommandTable, QueriesAnswerInThePagesShapes) {
    RecordingWindowCallsDouble calls;
    Dispatcher d;
    add_window_commands(d, calls, false);
    const std::pair<const char*, Json> rows[] = {
        {"window.inner_size", {{"width", 350}, {"height", 650}}},
        {"window.outer_position", {{"x", 9}, {"y", 0}}},
        {"window.scale_factor", 1.5},
        {"window.title", "CorvaneNet"},
        {"window.theme", "dark"},
        {"window.get_all_windows", Json::array({"main"})},
        {"window.is_visible", true},
        {"window.is_maximized", false},
    };
    for (const auto& [name, expected] : rows) {
        auto answer = call(d, name);
        ASSERT_TRUE(answer.ok()) << name << ": " << answer.error();
        EXPECT_EQ(answer.value(), expected) << name;
    }
    EXPECT_TRUE(calls.done.empty());
}

TEST(WindowCommandTable, ToggleMaximizeFollowsTheConfiguration) {
    struct Row {
        bool maximizable;
        std::vector<std::string> done;
    };
    for (const auto& row : {Row{false, {}}, Row{true, {"maximize", "restore"}}}) {
        RecordingWindowCallsDouble calls;
        Dispatcher d;
        add_window_commands(d, calls, row.maximizable);
        EXPECT_EQ(call(d, "window.toggle_maximize").value(), nullptr);
        EXPECT_EQ(call(d, "window.toggle_maximize").value(), nullptr);
        EXPECT_EQ(calls.done, row.done) << "maximizable=" << row.maximizable;
    }
}

TEST(WindowCommandTable, DraggingNeedsAPress) {
    RecordingWindowCallsDouble calls;
    Dispatcher d;
    add_window_commands(d, calls, false);
    auto refused = call(d, "window.start_dragging");
    ASSERT_FALSE(refused.ok());
    EXPECT_EQ(refused.error(), "no pointer press to start dragging from");
    calls.pressed = true;
    EXPECT_EQ(call(d, "window.start_dragging").value(), nullptr);
    EXPECT_EQ(calls.done, std::vector<std::string>{"drag"});
}

TEST(WindowCommandTable, TheGrantCoversEveryTableCommand) {
    const auto& grant = main_window_grant();
    for (auto name : window_command_names()) {
        EXPECT_TRUE(cn::policy::grant_allows(grant, name, "main", true)) << name;
        EXPECT_FALSE(cn::policy::grant_allows(grant, name, "main", false)) << name;
    }
    EXPECT_EQ(window_command_names().size(), 23u);
}

}  // namespace
