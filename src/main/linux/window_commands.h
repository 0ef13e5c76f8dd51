#pragma once
// The platform calls of the window-command table on GTK.
#include <gtk/gtk.h>

#include "main/window_command_table.h"

namespace cn::host::gtk {

// The last pointer press on the web view: the bridge message arrives after
// GTK's current event is gone, and a move drag needs the press.
struct LastPress {
    bool seen = false;
    guint button = 0;
    gint x_root = 0;
    gint y_root = 0;
    guint32 time = 0;
};

class GtkWindowCalls final : public WindowCalls {
public:
    GtkWindow* window = nullptr;
    LastPress press;

    PixelSize inner_size() override;
    PixelSize outer_size() override;
    PixelPoint inner_position() override;
    PixelPoint outer_position() override;
    PixelPoint cursor_position() override;
    double scale_factor() override;
    std::string title() override;
    bool dark_theme() override;
    bool flag(WindowFlag flag) override;
    Result<std::monostate> start_dragging() override;
    void set_maximized(bool maximized) override;
};

// Connects the press tracking to `view`.
void track_presses(GtkWidget* view, GtkWindowCalls* calls);

}  // namespace cn::host::gtk
