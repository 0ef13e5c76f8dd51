#include "ui_thread.h"

#include <glib.h>

#include <atomic>

namespace cn::host::gtk {
namespace {

std::atomic<bool> g_open{false};

gboolean run_task(gpointer data) {
    auto* task = static_cast<std::function<void()>*>(data);
    if (g_open.load()) (*task)();
    return G_SOURCE_REMOVE;
}

void free_task(gpointer data) {
    // What a dropped task holds may belong to the dead view: let it leak.
    auto* task = static_cast<std::function<void()>*>(data);
    if (g_open.load()) delete task;
}

}  // namespace

void post_to_ui(std::function<void()> task) {
    if (!g_open.load()) return;
    g_idle_add_full(G_PRIORITY_DEFAULT, run_task, new std::function<void()>(std::move(task)), free_task);
}

void set_ui_open(bool open) { g_open.store(open); }
bool ui_open() { return g_open.load(); }

}  // namespace cn::host::gtk
