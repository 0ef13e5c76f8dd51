#pragma once
// The shell's window commands, one table for both window shells: the grant
// is built from its names (main/shell_grant.cpp), and a backend supplies only
// the platform calls below.
#include <span>
#include <string>
#include <string_view>
#include <variant>

#include "main/dispatcher.h"

namespace cn::host {

// Physical pixels, as the page's window API expects.
struct PixelSize {
    long width;
    long height;
};
struct PixelPoint {
    long x;
    long y;
};

enum class WindowFlag {
    always_on_top,
    closable,
    decorated,
    enabled,
    focused,
    fullscreen,
    maximizable,
    maximized,
    minimizable,
    minimized,
    resizable,
    visible,
};

// What a platform does for the table, on the window's thread (the bridges
// dispatch there).
class WindowCalls {
public:
    virtual ~WindowCalls() = default;
    virtual PixelSize inner_size() = 0;
    virtual PixelSize outer_size() = 0;
    virtual PixelPoint inner_position() = 0;
    virtual PixelPoint outer_position() = 0;
    virtual PixelPoint cursor_position() = 0;
    virtual double scale_factor() = 0;
    virtual std::string title() = 0;
    virtual bool dark_theme() = 0;
    virtual bool flag(WindowFlag flag) = 0;
    // Starts a move drag from the last pointer press on the page, if any.
    virtual Result<std::monostate> start_dragging() = 0;
    virtual void set_maximized(bool maximized) = 0;
};

// Every window command the table answers, in table order.
std::span<const std::string_view> window_command_names();

// Read-only queries, dragging from the page's drag strip, and the maximize
// toggle, a no-op unless the window is configured `maximizable`.
void add_window_commands(Dispatcher& dispatcher, WindowCalls& calls, bool maximizable);

}  // namespace cn::host
