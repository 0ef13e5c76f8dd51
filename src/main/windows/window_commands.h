/*
 * Adapts one borrowed MainWindow to the WindowCalls interface, fetching its handle anew for each
 * call that needs it.
 */
#pragma once
// The platform calls of the window-command table on Win32.
#include "main/window_command_table.h"
#include "main/windows/main_window.h"

namespace cn::host::win {

class Win32WindowCalls final : public WindowCalls {
public:
    explicit Win32WindowCalls(const MainWindow* window) : window_(window) {}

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

private:
    HWND handle() const { return window_->handle(); }
    // Not owned: the window must outlive this object, which the dispatcher's window commands use
    // after add_window_commands.
    const MainWindow* window_;
};

}  // namespace cn::host::win
