#pragma once
// Work handed to the window's thread from any thread: queued, then run by the
// window procedure on a posted message.
#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

namespace cn::host::win {

inline constexpr UINT kRunQueuedMessage = WM_APP + 1;

class UiQueue {
public:
    void attach(HWND window) {
        std::lock_guard lock(mutex_);
        window_ = window;
    }
    // Dropped once the window is gone.
    void post(std::function<void()> task) {
        std::lock_guard lock(mutex_);
        if (!window_) return;
        tasks_.push_back(std::move(task));
        PostMessageW(window_, kRunQueuedMessage, 0, 0);
    }
    // On the window's thread.
    void run_pending() {
        for (;;) {
            std::function<void()> task;
            {
                std::lock_guard lock(mutex_);
                if (tasks_.empty()) return;
                task = std::move(tasks_.front());
                tasks_.pop_front();
            }
            task();
        }
    }
    void close() {
        std::lock_guard lock(mutex_);
        window_ = nullptr;
        tasks_.clear();
    }

private:
    std::mutex mutex_;
    HWND window_ = nullptr;
    std::deque<std::function<void()>> tasks_;
};

}  // namespace cn::host::win
