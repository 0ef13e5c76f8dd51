// Test host only: commands that make the host answer and send events from a
// worker thread, at a time the test page chooses, including after the
// window has gone.
#include <chrono>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include "main/window_shell.h"

namespace cn::host {
namespace {

// Joined at exit, before the host's event channel is destroyed: what runs
// late must meet a closed channel, not a destroyed one.
struct LateWork {
    std::mutex mutex;
    std::vector<std::thread> threads;
    ~LateWork() {
        for (auto& t : threads) t.join();
    }
    template <class F>
    void run(F f) {
        std::lock_guard lock(mutex);
        threads.emplace_back(std::move(f));
    }
};

LateWork& late_work() {
    static LateWork work;
    return work;
}

std::chrono::milliseconds delay_of(const Json& args) {
    return std::chrono::milliseconds(args.value("delay_ms", 0));
}

}  // namespace

void add_test_hooks(ShellBuilder& builder) {
    late_work();  // made after main()'s event channel, so destroyed before it
    HostEvents* events = builder.events;
    // "payload" is any JSON value, passed on as it is.
    static const ArgSpec kEmit[] = {{"name", ArgType::string}, {"delay_ms", ArgType::u16, true}};
    builder.dispatcher.add_own("test.emit", {std::begin(kEmit), std::end(kEmit)}, [events](const Json& args, Reply reply) {
        late_work().run([events, args] {
            std::this_thread::sleep_for(delay_of(args));
            if (events) events->emit(args.at("name").get<std::string>(), args.value("payload", Json(nullptr)));
        });
        reply(Json(nullptr));
    });
    // Which run of the fixture page the test wants (CN_TEST_PAGE).
    builder.dispatcher.add_own("test.mode", {}, [](const Json&, Reply reply) {
        const char* mode = std::getenv("CN_TEST_PAGE");
        reply(Json(mode ? mode : "smoke"));
    });
    static const ArgSpec kLater[] = {{"delay_ms", ArgType::u16, true}};
    builder.dispatcher.add_own("test.answer_later", {std::begin(kLater), std::end(kLater)},
                               [](const Json& args, Reply reply) {
                                   late_work().run([args, reply = std::move(reply)] {
                                       std::this_thread::sleep_for(delay_of(args));
                                       reply(Json("late"));
                                   });
                               });
}

}  // namespace cn::host
