// Looks at a running CorvaneNet from inside the same Wine desktop, the way
// another Windows program would: finds the main window, checks its title,
// client size, styles and place, then waits for the no-runtime message
// box, checks its text and presses Enter in it through the system's input.
//   window_probe <client width> <client height>
// Exit 0 when every check held; each failure is printed.
#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

int failures = 0;

void check(bool ok, const char* what) {
    std::printf("%s: %s\n", ok ? "ok" : "FAILED", what);
    if (!ok) ++failures;
}

template <class Find>
HWND wait_for(Find find, int seconds) {
    for (int i = 0; i < seconds * 10; ++i) {
        if (HWND w = find()) return w;
        Sleep(100);
    }
    return nullptr;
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

std::string utf8(const std::wstring& text) {
    int n = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, nullptr, 0, nullptr, nullptr);
    std::string out(n > 0 ? n - 1 : 0, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), -1, out.data(), n, nullptr, nullptr);
    return out;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: window_probe <client width> <client height>\n");
        return 2;
    }
    const int want_width = std::atoi(argv[1]);
    const int want_height = std::atoi(argv[2]);

    HWND main = wait_for([] {
        HWND w = FindWindowW(L"CorvaneNetMain", nullptr);
        return w && IsWindowVisible(w) ? w : nullptr;
    }, 120);
    check(main != nullptr, "the main window appears");
    if (!main) return 1;

    wchar_t title[64] = {};
    GetWindowTextW(main, title, 64);
    std::printf("title: %s\n", utf8(title).c_str());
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
    }, 120);
    check(box != nullptr, "a message box owned by the main window appears");
    if (!box) return 1;
    wchar_t text[1024] = {};
    GetDlgItemTextW(box, 0xFFFF, text, 1024);  // the message box's text control
    std::printf("message: %s\n", utf8(text).c_str());
    check(std::wstring(text).find(L"WebView2") != std::wstring::npos &&
              std::wstring(text).find(L"нужна") != std::wstring::npos,
          "the message says, in Russian, that WebView2 is needed");

    // Enter, as a user would press it.
    SetForegroundWindow(box);
    Sleep(300);
    INPUT keys[2] = {};
    keys[0].type = keys[1].type = INPUT_KEYBOARD;
    keys[0].ki.wVk = keys[1].ki.wVk = VK_RETURN;
    keys[1].ki.dwFlags = KEYEVENTF_KEYUP;
    for (int attempt = 0; attempt < 20 && IsWindow(box); ++attempt) {
        SendInput(2, keys, sizeof(INPUT));
        Sleep(500);
    }
    check(!IsWindow(box), "Enter closes the message box");
    return failures == 0 ? 0 : 1;
}
