#pragma once
// Runs a call that may block (a name lookup) on the runtime's blocking pool
// and completes with its answer. Cancelling the wait answers at once with
// operation_aborted. A call whose wait was cancelled before a pool thread
// took it is never run, so abandoned lookups cannot pile up behind a slow
// resolver; one already running finishes and its answer is thrown away.
#include <asio/any_io_executor.hpp>
#include <asio/associated_cancellation_slot.hpp>
#include <asio/associated_executor.hpp>
#include <asio/async_result.hpp>
#include <asio/error.hpp>
#include <asio/post.hpp>

#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace cn::tunnel {

// `call` returns R (default constructible). The caller's handler must not
// run at the same time as its cancellation signal (a strand, or one thread).
template <class R, class Call, class Token>
auto async_blocking_call(asio::any_io_executor pool, Call call, Token&& token) {
    return asio::async_initiate<Token, void(asio::error_code, R)>(
        [](auto handler, asio::any_io_executor pool, Call call) {
            using Handler = decltype(handler);
            struct Pending {
                std::mutex mutex;
                std::optional<Handler> handler;
                asio::associated_executor_t<Handler> executor;
                explicit Pending(Handler h)
                    : handler(std::move(h)), executor(asio::get_associated_executor(*handler)) {}
                // Whichever comes first, the answer or the cancellation, completes.
                bool abandoned() {
                    std::lock_guard lock(mutex);
                    return !handler;
                }
                void complete(asio::error_code ec, R result) {
                    std::optional<Handler> h;
                    {
                        std::lock_guard lock(mutex);
                        if (!handler) return;
                        h.emplace(std::move(*handler));
                        handler.reset();
                    }
                    asio::post(executor, [h = std::move(*h), ec, result = std::move(result)]() mutable {
                        std::move(h)(ec, std::move(result));
                    });
                }
            };
            auto slot = asio::get_associated_cancellation_slot(handler);
            auto pending = std::make_shared<Pending>(std::move(handler));
            if (slot.is_connected()) {
                slot.assign([pending](asio::cancellation_type) {
                    pending->complete(asio::error::operation_aborted, R{});
                });
            }
            asio::post(pool, [pending, call = std::move(call)]() mutable {
                if (pending->abandoned()) return;
                asio::error_code ec;
                R result = call(ec);
                pending->complete(ec, std::move(result));
            });
        },
        token, std::move(pool), std::move(call));
}

}  // namespace cn::tunnel
