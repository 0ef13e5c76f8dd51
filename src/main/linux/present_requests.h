#pragma once
// A second start asks the running instance for its window: the running one
// listens on a socket in the private data folder, the second connects to it.
#include <gtk/gtk.h>

#include <filesystem>
#include <memory>

namespace cn::host::gtk {

class PresentListener {
public:
    struct Impl;
    explicit PresentListener(std::unique_ptr<Impl> impl);
    PresentListener(PresentListener&&) noexcept;
    ~PresentListener();  // stops listening and removes the socket

private:
    std::unique_ptr<Impl> impl_;
};

// Presents `window` whenever a process of the same user connects to
// `socket_path`. Only the instance-lock holder may call it: a socket left by
// an earlier run is replaced. Null (with a warning on standard error) when
// the socket cannot be made; the program runs on without it.
std::unique_ptr<PresentListener> listen_for_present_requests(GtkWindow* window,
                                                             const std::filesystem::path& socket_path);

// Asks the instance listening on `socket_path` for its window. False when
// nothing answers within a second.
bool send_present_request(const std::filesystem::path& socket_path);

}  // namespace cn::host::gtk
