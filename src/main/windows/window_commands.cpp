/*
 * Answers window queries by asking Windows afresh each time, so changes made by the user or the
 * system show up without any cached state to update. Inner values come from the client area and
 * outer ones from the whole window rectangle. Only start_dragging and set_maximized act on the
 * window.
 */
#include "main/windows/window_commands.h"

#include <string>

#include "platform/windows/wide_text.h"

namespace cn::host::win {
namespace {

// True if any bit of the flag is set. WS_CAPTION is made of two bits, WS_BORDER and WS_DLGFRAME,
// so either one counts.
bool has_style(HWND w, DWORD flag) { return (static_cast<DWORD>(GetWindowLongW(w, GWL_STYLE)) & flag) != 0; }

}  // namespace

PixelSize Win32WindowCalls::inner_size() {
    RECT r{};
    GetClientRect(handle(), &r);
    return {r.right - r.left, r.bottom - r.top};
}

PixelSize Win32WindowCalls::outer_size() {
    RECT r{};
    GetWindowRect(handle(), &r);
    return {r.right - r.left, r.bottom - r.top};
}

// Maps the client area's own origin, (0, 0), to screen coordinates.
PixelPoint Win32WindowCalls::inner_position() {
    POINT p{0, 0};
    ClientToScreen(handle(), &p);
    return {p.x, p.y};
}

PixelPoint Win32WindowCalls::outer_position() {
    RECT r{};
    GetWindowRect(handle(), &r);
    return {r.left, r.top};
}

PixelPoint Win32WindowCalls::cursor_position() {
    POINT p{0, 0};
    GetCursorPos(&p);
    return {p.x, p.y};
}

// 96 DPI is 100 % scaling, so 144 DPI gives 1.5.
double Win32WindowCalls::scale_factor() { return GetDpiForWindow(handle()) / 96.0; }

std::string Win32WindowCalls::title() {
    // One extra character for the terminator, which GetWindowTextW counts in the buffer size but
    // not in its result: a 5-letter title needs 6 and is cut back to 5.
    std::wstring text(static_cast<std::size_t>(GetWindowTextLengthW(handle())) + 1, L'\0');
    text.resize(static_cast<std::size_t>(GetWindowTextW(handle(), text.data(), static_cast<int>(text.size()))));
    return platform::win::narrow(text);
}

// Apps follow the user's light/dark choice in Personalize.
bool Win32WindowCalls::dark_theme() {
    // Starts as light, so an account without this value is reported as not dark.
    DWORD light = 1, size = sizeof(light);
    RegGetValueW(HKEY_CURRENT_USER, L"Software\\Microsoft\\Windows\\CurrentVersion\\Themes\\Personalize",
                 L"AppsUseLightTheme", RRF_RT_REG_DWORD, nullptr, &light, &size);
    return light == 0;
}

bool Win32WindowCalls::flag(WindowFlag flag) {
    HWND w = handle();
    switch (flag) {
        case WindowFlag::always_on_top: return (GetWindowLongW(w, GWL_EXSTYLE) & WS_EX_TOPMOST) != 0;
        case WindowFlag::closable: return has_style(w, WS_SYSMENU);
        case WindowFlag::decorated: return has_style(w, WS_CAPTION);
        case WindowFlag::enabled: return IsWindowEnabled(w);
        // The foreground window is a top-level one, so this holds while keyboard focus is inside
        // the web view.
        case WindowFlag::focused: return GetForegroundWindow() == w;
        case WindowFlag::fullscreen: return false;
        case WindowFlag::maximizable: return has_style(w, WS_MAXIMIZEBOX);
        case WindowFlag::maximized: return IsZoomed(w);
        case WindowFlag::minimizable: return has_style(w, WS_MINIMIZEBOX);
        case WindowFlag::minimized: return IsIconic(w);
        case WindowFlag::resizable: return has_style(w, WS_THICKFRAME);
        case WindowFlag::visible: return IsWindowVisible(w);
    }
    return false;
}

// GetAsyncKeyState reads the physical buttons, hence the check for swapped ones; the 0x8000 bit
// means held down now.
Result<std::monostate> Win32WindowCalls::start_dragging() {
    // The press went to the web view, which holds the capture: hand it to
    // the window as a press on its caption, and Windows runs the move.
    if (!(GetAsyncKeyState(GetSystemMetrics(SM_SWAPBUTTON) ? VK_RBUTTON : VK_LBUTTON) & 0x8000))
        return Error{"no pointer press to start dragging from"};
    POINT p{};
    GetCursorPos(&p);
    // The capture must go first, or the web view would keep the mouse messages that the move
    // needs. Posting lets this call return before the move loop starts. MAKELPARAM keeps the low
    // 16 bits, so x = -100 on a monitor to the left travels as 0xFF9C.
    ReleaseCapture();
    PostMessageW(handle(), WM_NCLBUTTONDOWN, HTCAPTION, MAKELPARAM(p.x, p.y));
    return std::monostate{};
}

// SW_RESTORE also brings back a minimized window.
void Win32WindowCalls::set_maximized(bool maximized) { ShowWindow(handle(), maximized ? SW_MAXIMIZE : SW_RESTORE); }

}  // namespace cn::host::win
