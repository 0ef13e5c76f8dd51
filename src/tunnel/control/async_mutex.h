#pragma once
// An asynchronous lock around a value: a task that waits for it is suspended
// and gives its thread back; waiters are served in arrival order; a holder
// that fails (throws, or its coroutine is destroyed) releases it through the
// guard's destructor.
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/awaitable.hpp>
#include <asio/executor_work_guard.hpp>
#include <asio/post.hpp>
#include <asio/use_awaitable.hpp>

#include <deque>
#include <memory>
#include <mutex>
#include <utility>

namespace cn::tunnel {

template <class T>
class AsyncMutex {
public:
    // Ownership of the lock; gives access to the guarded value.
    class Guard {
    public:
        Guard(Guard&& other) noexcept : owner_(std::exchange(other.owner_, nullptr)) {}
        Guard& operator=(Guard&&) = delete;
        ~Guard() {
            if (owner_) owner_->unlock();
        }
        T& operator*() const { return owner_->value_; }
        T* operator->() const { return &owner_->value_; }

    private:
        friend class AsyncMutex;
        explicit Guard(AsyncMutex* owner) : owner_(owner) {}
        AsyncMutex* owner_;
    };

    AsyncMutex() = default;
    AsyncMutex(const AsyncMutex&) = delete;
    AsyncMutex& operator=(const AsyncMutex&) = delete;

    asio::awaitable<Guard> lock() {
        if (!try_take()) {
            co_await asio::async_initiate<decltype(asio::use_awaitable), void()>(
                [this](auto handler) { enqueue(std::move(handler)); }, asio::use_awaitable);
        }
        co_return Guard(this);
    }

private:
    struct Waiter {
        virtual ~Waiter() = default;
        virtual void grant() = 0;
    };

    template <class Handler>
    struct WaiterFor final : Waiter {
        explicit WaiterFor(Handler h)
            : handler(std::move(h)), work(asio::make_work_guard(asio::get_associated_executor(handler))) {}
        void grant() override {
            auto ex = work.get_executor();
            asio::post(ex, std::move(handler));
            work.reset();
        }
        Handler handler;
        asio::executor_work_guard<asio::associated_executor_t<Handler>> work;
    };

    bool try_take() {
        std::lock_guard lock(mutex_);
        if (locked_) return false;
        locked_ = true;
        return true;
    }

    template <class Handler>
    void enqueue(Handler handler) {
        std::unique_lock lock(mutex_);
        if (!locked_) {
            // Released between try_take and here.
            locked_ = true;
            lock.unlock();
            WaiterFor<Handler>(std::move(handler)).grant();
            return;
        }
        waiters_.push_back(std::make_unique<WaiterFor<Handler>>(std::move(handler)));
    }

    // Hands the lock straight to the first waiter, so no late arrival can
    // overtake it.
    void unlock() {
        std::unique_ptr<Waiter> next;
        {
            std::lock_guard lock(mutex_);
            if (waiters_.empty()) {
                locked_ = false;
                return;
            }
            next = std::move(waiters_.front());
            waiters_.pop_front();
        }
        next->grant();
    }

    std::mutex mutex_;
    bool locked_ = false;
    std::deque<std::unique_ptr<Waiter>> waiters_;
    T value_{};
};

}  // namespace cn::tunnel
