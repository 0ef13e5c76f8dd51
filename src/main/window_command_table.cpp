#include "main/window_command_table.h"

#include <array>

#include "policy/app_origin.h"

namespace cn::host {
namespace {

Json size_json(PixelSize s) { return {{"width", s.width}, {"height", s.height}}; }
Json point_json(PixelPoint p) { return {{"x", p.x}, {"y", p.y}}; }

using Call = Answer (*)(WindowCalls&, bool maximizable);

struct Row {
    std::string_view name;
    Call call;
};

template <WindowFlag F>
Answer flag_of(WindowCalls& w, bool) {
    return Json(w.flag(F));
}

constexpr std::array kRows{
    Row{"window.inner_size", [](WindowCalls& w, bool) -> Answer { return size_json(w.inner_size()); }},
    Row{"window.outer_size", [](WindowCalls& w, bool) -> Answer { return size_json(w.outer_size()); }},
    Row{"window.inner_position", [](WindowCalls& w, bool) -> Answer { return point_json(w.inner_position()); }},
    Row{"window.outer_position", [](WindowCalls& w, bool) -> Answer { return point_json(w.outer_position()); }},
    Row{"window.scale_factor", [](WindowCalls& w, bool) -> Answer { return Json(w.scale_factor()); }},
    Row{"window.title", [](WindowCalls& w, bool) -> Answer { return Json(w.title()); }},
    Row{"window.cursor_position", [](WindowCalls& w, bool) -> Answer { return point_json(w.cursor_position()); }},
    Row{"window.theme", [](WindowCalls& w, bool) -> Answer { return Json(w.dark_theme() ? "dark" : "light"); }},
    Row{"window.get_all_windows",
        [](WindowCalls&, bool) -> Answer { return Json::array({std::string(policy::kMainWindowLabel)}); }},
    Row{"window.is_always_on_top", flag_of<WindowFlag::always_on_top>},
    Row{"window.is_closable", flag_of<WindowFlag::closable>},
    Row{"window.is_decorated", flag_of<WindowFlag::decorated>},
    Row{"window.is_enabled", flag_of<WindowFlag::enabled>},
    Row{"window.is_focused", flag_of<WindowFlag::focused>},
    Row{"window.is_fullscreen", flag_of<WindowFlag::fullscreen>},
    Row{"window.is_maximizable", flag_of<WindowFlag::maximizable>},
    Row{"window.is_maximized", flag_of<WindowFlag::maximized>},
    Row{"window.is_minimizable", flag_of<WindowFlag::minimizable>},
    Row{"window.is_minimized", flag_of<WindowFlag::minimized>},
    Row{"window.is_resizable", flag_of<WindowFlag::resizable>},
    Row{"window.is_visible", flag_of<WindowFlag::visible>},
    Row{"window.toggle_maximize",
        [](WindowCalls& w, bool maximizable) -> Answer {
            if (maximizable) w.set_maximized(!w.flag(WindowFlag::maximized));
            return Json(nullptr);
        }},
    Row{"window.start_dragging",
        [](WindowCalls& w, bool) -> Answer {
            auto started = w.start_dragging();
            if (!started) return Error{started.error()};
            return Json(nullptr);
        }},
};

constexpr auto kNames = [] {
    std::array<std::string_view, kRows.size()> names{};
    for (std::size_t i = 0; i < kRows.size(); ++i) names[i] = kRows[i].name;
    return names;
}();

}  // namespace

std::span<const std::string_view> window_command_names() { return kNames; }

void add_window_commands(Dispatcher& dispatcher, WindowCalls& calls, bool maximizable) {
    for (const auto& row : kRows) {
        dispatcher.add_shell(std::string(row.name), {},
                             [&calls, maximizable, call = row.call](const Json&, Reply reply) {
                                 reply(call(calls, maximizable));
                             });
    }
}

}  // namespace cn::host
