#pragma once
// Host→page events: a name and a JSON payload, sent by any thread, delivered
// by the window shell on its own thread to app-origin content only. Events
// sent while no shell is attached (before the window, after its loop ended)
// are dropped.
#include <functional>
#include <mutex>
#include <string>

#include "main/command_args.h"

namespace cn::host {

// Names of the events the host sends.
inline constexpr const char* kCoreLostEvent = "vpn_core_lost";

class HostEvents {
public:
    // Must only queue the event for the window's thread; it runs under the
    // channel's lock.
    using Deliver = std::function<void(const std::string& name, const Json& payload)>;

    void emit(const std::string& name, const Json& payload) {
        std::lock_guard lock(mutex_);
        if (deliver_) deliver_(name, payload);
    }
    // The shell attaches while its loop runs and detaches before it returns;
    // after detach() no delivery is running or will run.
    void attach(Deliver deliver) {
        std::lock_guard lock(mutex_);
        deliver_ = std::move(deliver);
    }
    void detach() {
        std::lock_guard lock(mutex_);
        deliver_ = nullptr;
    }

private:
    std::mutex mutex_;
    Deliver deliver_;
};

}  // namespace cn::host
