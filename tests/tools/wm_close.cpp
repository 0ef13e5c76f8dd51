// wm_close WINDOW: asks an X window to close the way a window manager's
// close button does (WM_PROTOCOLS / WM_DELETE_WINDOW). Xvfb runs no window
// manager, and xdotool of Debian 12 can only destroy or kill a window, which
// is not what a user's close is. WINDOW is a window id (decimal or 0x...) or
// the title of a shown top-level window.
// Exit status: 0 sent, 1 no such window or sending failed, 2 bad usage or no
// display.
#include <X11/Xlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

// GTK also names hidden helper windows; only a mapped one is the window.
bool is_shown(Display* d, Window w) {
    XWindowAttributes attrs;
    return XGetWindowAttributes(d, w, &attrs) && attrs.map_state == IsViewable;
}

Window find_titled(Display* d, Window w, const char* title) {
    char* name = nullptr;
    if (XFetchName(d, w, &name) && name) {
        bool match = std::strcmp(name, title) == 0;
        XFree(name);
        if (match && is_shown(d, w)) return w;
    }
    Window root, parent, *children = nullptr;
    unsigned int n = 0;
    Window found = 0;
    if (XQueryTree(d, w, &root, &parent, &children, &n)) {
        for (unsigned int i = 0; i < n && !found; ++i) found = find_titled(d, children[i], title);
        if (children) XFree(children);
    }
    return found;
}

// A whole number names a window by id; anything else is a title.
Window window_id(const char* arg) {
    char* end = nullptr;
    unsigned long id = std::strtoul(arg, &end, 0);
    return end && end != arg && *end == '\0' ? id : 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: wm_close WINDOW_ID|TITLE\n");
        return 2;
    }
    Display* display = XOpenDisplay(nullptr);
    if (!display) {
        std::fprintf(stderr, "wm_close: cannot open display\n");
        return 2;
    }
    Window w = window_id(argv[1]);
    if (!w) w = find_titled(display, DefaultRootWindow(display), argv[1]);
    if (!w) {
        std::fprintf(stderr, "wm_close: no window %s\n", argv[1]);
        XCloseDisplay(display);
        return 1;
    }
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.window = w;
    event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
    event.xclient.format = 32;
    event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
    event.xclient.data.l[1] = CurrentTime;
    Status sent = XSendEvent(display, w, False, NoEventMask, &event);
    XSync(display, False);
    XCloseDisplay(display);
    if (!sent) {
        std::fprintf(stderr, "wm_close: XSendEvent failed\n");
        return 1;
    }
    return 0;
}
