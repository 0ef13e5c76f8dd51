// Looks at a running CorvaneNet from inside the same Wine desktop, the way
// another Windows program would: finds the main window, checks its title,
// client size, styles and place, then waits for the no-runtime message
// box, checks its text and presses Enter in it through the system's input.
// Given the program's path, it first starts the program a second time with
// the main window minimised: that start must leave at once, open nothing and
// bring the running window back.
//   window_probe <client width> <client height> [<program for a second start>]
// Exit 0 when every check held; each failure is printed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

#include "platform/windows/wide_text.h"

using cn::platform::win::narrow;
using cn::platform::win::widen;

namespace {

int failures = 0;

void check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) ++failures;
}

// Bounds only: a loaded machine can be slow, a healthy run never nears them.
constexpr int bound_seconds = 120;

template <class Done>
bool wait_until(Done done, int seconds = bound_seconds) {
    const ULONGLONG end = GetTickCount64() + static_cast<ULONGLONG>(seconds) * 1000;
    while (!done()) {
        if (GetTickCount64() >= end) return false;
        Sleep(100);
    }
    return true;
}

template <class Find>
HWND wait_for(Find find, int seconds = bound_seconds) {
    HWND found = nullptr;
    wait_until([&] { return (found = find()) != nullptr; }, seconds);
    return found;
}

BOOL CALLBACK print_window(HWND w, LPARAM) {
    wchar_t cls[64] = {};
    wchar_t title[128] = {};
    GetClassNameW(w, cls, 64);
    GetWindowTextW(w, title, 128);
    DWORD pid = 0;
    GetWindowThreadProcessId(w, &pid);
    std::printf("  window %p class %s title \"%s\" pid %lu %s\n", static_cast<void*>(w), narrow(cls).c_str(),
                narrow(title).c_str(), pid, IsWindowVisible(w) ? "visible" : "hidden");
    return TRUE;
}

struct BoxSearch {
    HWND owner;
    HWND box;
};

BOOL CALLBACK find_box(HWND w, LPARAM data) {
    auto* search = reinterpret_cast<BoxSearch*>(data);
    wchar_t cls[64] = {};
    GetClassNameW(w, cls, 64);
    if (std::wstring(cls) == L"#32770" && IsWindowVisible(w) && GetWindow(w, GW_OWNER) == search->owner) {
        search->box = w;
        return FALSE;
    }
    return TRUE;
}

BOOL CALLBACK count_main_windows(HWND w, LPARAM data) {
    wchar_t cls[64] = {};
    GetClassNameW(w, cls, 64);
    if (std::wstring(cls) == L"CorvaneNetMain") ++*reinterpret_cast<int*>(data);
    return TRUE;
}

void check_second_start(const char* program, HWND main) {
    ShowWindow(main, SW_MINIMIZE);
    check(wait_until([&] { return IsIconic(main) != FALSE; }), "the running window can be minimised");
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION process{};
    std::wstring command = L"\"" + widen(program) + L"\"";
    if (!CreateProcessW(nullptr, command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                        &process)) {
        check(false, "a second start can be made");
        return;
    }
    const bool ended = WaitForSingleObject(process.hProcess, bound_seconds * 1000) == WAIT_OBJECT_0;
    DWORD status = 1;
    GetExitCodeProcess(process.hProcess, &status);
    if (!ended) TerminateProcess(process.hProcess, 1);
    CloseHandle(process.hThread);
    CloseHandle(process.hProcess);
    std::printf("second start: %s, status %lu\n", ended ? "ended" : "still running", status);
    check(ended && status == 0, "a second start leaves at once with status 0");
    int windows = 0;
    EnumWindows(count_main_windows, reinterpret_cast<LPARAM>(&windows));
    check(windows == 1 && IsWindow(main), "the running window is the only main window");
    check(wait_until([&] { return !IsIconic(main); }), "the second start brings the running window back");
}

}  // namespace

int main(int argc, char** argv) {
    // Each line as it is made: if the probe itself dies, what it saw is kept.
    std::setvbuf(stdout, nullptr, _IONBF, 0);
    if (argc != 3 && argc != 4) {
        std::fprintf(stderr, "usage: window_probe <client width> <client height> [<program>]\n");
        return 2;
    }
    const int want_width = std::atoi(argv[1]);
    const int want_height = std::atoi(argv[2]);

    HWND main = wait_for([] {
        HWND w = FindWindowW(L"CorvaneNetMain", nullptr);
        return w && IsWindowVisible(w) ? w : nullptr;
    });
    check(main != nullptr, "the main window appears");
    if (!main) {
        std::printf("top-level windows now:\n");
        EnumWindows(print_window, 0);
        return 1;
    }

    wchar_t title[64] = {};
    GetWindowTextW(main, title, 64);
    std::printf("title: %s\n", narrow(title).c_str());
    check(std::wstring(title) == L"CorvaneNet", "title is CorvaneNet");

    RECT client{};
    GetClientRect(main, &client);
    std::printf("client: %ldx%ld (want %dx%d)\n", client.right, client.bottom, want_width, want_height);
    check(client.right == want_width && client.bottom == want_height, "client area is the scaled 350x650");

    LONG style = GetWindowLongW(main, GWL_STYLE);
    std::printf("style: 0x%08lx\n", static_cast<unsigned long>(style));
    check((style & WS_MAXIMIZEBOX) == 0, "no maximize box");
    check((style & WS_THICKFRAME) == 0, "no sizing frame (fixed size)");
    check((style & WS_MINIMIZEBOX) != 0, "minimize box");
    check((style & WS_CAPTION) == WS_CAPTION && (style & WS_SYSMENU) != 0, "standard caption with close button");

    RECT before{};
    GetWindowRect(main, &before);

    MONITORINFO monitor{};
    monitor.cbSize = sizeof(monitor);
    GetMonitorInfoW(MonitorFromWindow(main, MONITOR_DEFAULTTOPRIMARY), &monitor);
    const RECT& area = monitor.rcWork;
    long dx = (before.left + before.right) - (area.left + area.right);
    long dy = (before.top + before.bottom) - (area.top + area.bottom);
    std::printf("window %ld,%ld-%ld,%ld in work area %ld,%ld-%ld,%ld\n", before.left, before.top, before.right,
                before.bottom, area.left, area.top, area.right, area.bottom);
    check(labs(dx) <= 2 && labs(dy) <= 2, "centred on the work area");

    BoxSearch search{main, nullptr};
    HWND box = wait_for([&] {
        search.box = nullptr;
        EnumWindows(find_box, reinterpret_cast<LPARAM>(&search));
        return search.box;
    });
    check(box != nullptr, "a message box owned by the main window appears");
    if (!box) return 1;
    wchar_t text[1024] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 1024);  // the message box's text control
    std::printf("message: %s\n", narrow(text).c_str());
    check(std::wstring(text).find(L"WebView2") != std::wstring::npos &&
              std::wstring(text).find(L"нужна") != std::wstring::npos,
          "the message says, in Russian, that WebView2 is needed");
    if (argc == 4) check_second_start(argv[3], main);

    // Enter, as a user would press it. Keys go to the foreground window, and
    // on a busy desktop the box may not have become it yet (or lost it to its
    // owner being drawn late): bring it forward again before each press.
    INPUT keys[2] = {};
    keys[0].type = keys[1].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[1].ki.wVk = VK_RETURN;
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    HWND foreground = nullptr;
    wait_until([&] {
        if (!IsWindow(box)) return true;
        foreground = GetForegroundWindow();
        if (foreground != box) {
            SetForegroundWindow(box);
            Sleep(300);
            return false;
        }
        SendInput(2, keys, sizeof(INPUT));
        // The box goes once the press is handled; give it that before pressing again.
        wait_until([&] { return !IsWindow(box); }, 2);
        return !IsWindow(box);
    });
    if (IsWindow(box)) {
        wchar_t cls[64] = {};
        GetClassNameW(foreground, cls, 64);
        std::printf("foreground at the end: %p (%s), the box: %p\n", static_cast<void*>(foreground),
                    narrow(cls).c_str(), static_cast<void*>(box));
    }
    check(!IsWindow(box), "Enter closes the message box");
    return failures == 0 ? 0 : 1;
}
