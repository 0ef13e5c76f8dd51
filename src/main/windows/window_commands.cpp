#include "main/windows/window_commands.h"

#include <string>

#include "platform/windows/wide_text.h"

namespace cn::host::win {
namespace {

using Query = Json (*)(HWND);

Json size_json(LONG w, LONG h) { return {{"width", w}, {"height", h}}; }
Json point_json(LONG x, LONG y) { return {{"x", x}, {"y", y}}; }
bool has_style(HWND w, DWORD flag) { return (static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE)) & flag) != 0; }

// Physical pixels, as the page's window API expects.
Json inner_size(HWND w) {
    RECT r{};
    GetClientRect(w, &r);
    return size_json(r.right - r.left, r.bottom - r.top);
}
Json outer_size(HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    return size_json(r.right - r.left, r.bottom - r.top);
}
Json inner_position(HWND w) {
    POINT p{0, 0};
    ClientToScreen(w, &p);
    return point_json(p.x, p.y);
}
Json outer_position(HWND w) {
    RECT r{};
    GetWindowRect(w, &r);
    return point_json(r.left, r.top);
}
Json cursor_position(HWND) {
    POINT p{0, 0};
    GetCursorPos(&p);
    return point_json(p.x, p.y);
}
Json title(HWND w) {
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(w)) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(w, text.data(), static_cast<int>(text.size()))));
    return platform::win::narrow(text);
}
// Apps follow the user's light/dark choice in Personalize.
Json theme(HWND) {
    DWORD light = 1, size = sizeof(light);
    RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                 L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
    return light ? "light" : "dark";
}

struct NamedQuery {
    const char* name;
    Query query;
};

const NamedQuery kQueries[] = {
    {"window.inner_size", inner_size},
    {"window.outer_size", outer_size},
    {"window.inner_position", inner_position},
    {"window.outer_position", outer_position},
    {"window.scale_factor", [](HWND w) -> Json { return GetDpiForWindow(w) / 96.0; }},
    {"window.title", title},
    {"window.cursor_position", cursor_position},
    {"window.theme", theme},
    {"window.get_all_windows", [](HWND) -> Json { return Json::array({"main"}); }},
    {"window.is_always_on_top", [](HWND w) -> Json { return (GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0; }},
    {"window.is_closable", [](HWND w) -> Json { return has_style(w, WS_SYSMENU); }},
    {"window.is_decorated", [](HWND w) -> Json { return has_style(w, WS_CAPTION); }},
    {"window.is_enabled", [](HWND w) -> Json { return bool(IsWindowEnabled(w)); }},
    {"window.is_focused", [](HWND w) -> Json { return GetForegroundWindow() == w; }},
    {"window.is_fullscreen", [](HWND) -> Json { return false; }},
    {"window.is_maximizable", [](HWND w) -> Json { return has_style(w, WS_MAXIMIZEBOX); }},
    {"window.is_maximized", [](HWND w) -> Json { return bool(IsZoomed(w)); }},
    {"window.is_minimizable", [](HWND w) -> Json { return has_style(w, WS_MINIMIZEBOX); }},
    {"window.is_minimized", [](HWND w) -> Json { return bool(IsIconic(w)); }},
    {"window.is_resizable", [](HWND w) -> Json { return has_style(w, WS_THICKFRAME); }},
    {"window.is_visible", [](HWND w) -> Json { return bool(IsWindowVisible(w)); }},
};

}  // namespace

void add_window_commands(Dispatcher& dispatcher, const MainWindow* window) {
    for (const auto& q : kQueries) {
        dispatcher.add_shell(q.name, {}, [window, query = q.query](const Json&, Reply reply) {
            reply(query(window->handle()));
        });
    }
    dispatcher.add_shell("window.start_dragging", {}, [window](const Json&, Reply reply) {
        // The press went to the web view, which holds the capture: hand it to
        // the window as a press on its caption, and Windows runs the move.
        if (!(GetAsyncKeyState(GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON) & 0x8000))
            return reply(Error{"no pointer press to start dragging from"});
        POINT p{};
        GetCursorPos(&p);
        ReleaseCapture();
        PostMessageW(window->handle(), WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(p.x, p.y));
        reply(Json(nullptr));
    });
    dispatcher.add_shell("window.toggle_maximize", {}, [window](const Json&, Reply reply) {
        if (window->config().maximizable) ShowWindow(window->handle(), IsZoomed(window->handle()) ? SW_RESTORE : SW_MAXIMIZE);
        reply(Json(nullptr));
    });
}

}  // namespace cn::host::win
