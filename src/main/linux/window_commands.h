#pragma once
// The shell's window commands on GTK: read-only queries and the two drag
// strip gestures.
#include <gtk/gtk.h>

#include "main/dispatcher.h"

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

struct WindowTarget {
    GtkWindow* window;
    LastPress press;
};

void add_window_commands(Dispatcher& dispatcher, WindowTarget* target);

// Connects the press tracking to `view`.
void track_presses(GtkWidget* view, WindowTarget* target);

}  // namespace cn::host::gtk
