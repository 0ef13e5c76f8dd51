#include "window_destroyed.h"

#include <asio/co_spawn.hpp>

#include <cstdio>
#include <future>
#include <memory>

namespace cn::host {

bool on_window_destroyed(tunnel::Runtime& runtime, tunnel::VpnState& state, std::chrono::milliseconds core_wait) {
    std::fputs("Окно закрыто. Экстренно выключаем прокси...\n", stdout);
    std::fflush(stdout);
    (void)tunnel::disable_system_proxy();  // a failure is reported on its line

    // The lock comes first inside, so a start in progress finishes and its
    // core is the one terminated.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    asio::co_spawn(runtime.executor(), tunnel::terminate_held_core(state),
                   [done](std::exception_ptr) { done->set_value(); });
    bool in_time = finished.wait_for(core_wait) == std::future_status::ready;
    std::fflush(stdout);
    return in_time;
}

}  // namespace cn::host
