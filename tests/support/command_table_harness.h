#pragma once
// The program's command table on a private data folder, called through the
// dispatcher as the page calls it, with every host event it sends recorded.
// A test binds the table itself (add_command_table), with its own choices.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "../tunnel/test_support.h"
#include "main/command_table.h"

namespace cn::test {

struct CommandTableHarness {
    TempDir dir;
    tunnel::Runtime runtime{2, 2};
    tunnel::VpnState state;
    host::HostEvents events;
    host::Dispatcher dispatcher;

    struct Reply {
        host::Answer answer;
        std::thread::id thread;  // the one that answered
    };

    CommandTableHarness() {
        use_private_settings();
        std::filesystem::create_directories(exe());
        events.attach([this](const std::string& name, const host::Json& payload) {
            std::lock_guard lock(mutex_);
            delivered_.emplace_back(name, payload);
        });
    }
    ~CommandTableHarness() {
        call("stop_vpn", host::Json::object());
        events.detach();
    }

    // The folder the table is told the program runs from, and its data folder.
    std::filesystem::path exe() const { return dir.path() / "exe"; }
    std::filesystem::path data() const { return dir.path() / "data"; }

    Reply call(const std::string& name, const host::Json& args) {
        std::promise<Reply> promise;
        auto future = promise.get_future();
        dispatcher.dispatch(name, args, {"main", "app://localhost/"}, [&promise](host::Answer a) {
            promise.set_value({std::move(a), std::this_thread::get_id()});
        });
        EXPECT_EQ(future.wait_for(std::chrono::seconds(120)), std::future_status::ready) << name;
        return future.get();
    }

    std::vector<std::pair<std::string, host::Json>> events_so_far() {
        std::lock_guard lock(mutex_);
        return delivered_;
    }

    // The payloads of the events called `name`, oldest first.
    std::vector<host::Json> events_named(const std::string& name) {
        std::vector<host::Json> payloads;
        for (auto& [event, payload] : events_so_far())
            if (event == name) payloads.push_back(payload);
        return payloads;
    }

private:
    std::mutex mutex_;
    std::vector<std::pair<std::string, host::Json>> delivered_;
};

}  // namespace cn::test
