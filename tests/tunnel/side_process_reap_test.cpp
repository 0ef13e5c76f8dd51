// A side process whose output stream was dropped before it ended: the stream
// does not end it, and once it ends nothing of it is left, not even a zombie
// waiting for its exit status to be collected.
#include <gtest/gtest.h>

#include <signal.h>

#include <asio/io_context.hpp>

#include "platform/platform.h"
#include "test_support.h"

using namespace cn::platform;

namespace {

TEST(SideProcessReap, ADroppedOutputStreamLeavesNoZombie) {
    enum class End { by_itself, handle_kill, from_outside };
    struct Case {
        const char* name;
        End end;
        bool ended_before_the_drop;
    } cases[] = {
        {"ends by itself after the drop", End::by_itself, false},
        {"killed through its handle after the drop", End::handle_kill, false},
        {"killed from outside after the drop", End::from_outside, false},
        {"had already ended at the drop", End::by_itself, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        asio::io_context io;
        // Runs until its standard input ends.
        auto started = start_side_process(io.get_executor(), "/bin/sh", {"-c", "read line"});
        ASSERT_TRUE(started) << started.error();
        SideProcess process = std::move(started).value();
        const long pid = static_cast<long>(process.handle.id());
        auto end = [&] {
            switch (c.end) {
                case End::by_itself: process.handle.close_input(); break;
                case End::handle_kill: process.handle.kill(); break;
                case End::from_outside: ::kill(static_cast<pid_t>(pid), SIGKILL); break;
            }
        };
        if (c.ended_before_the_drop) {
            end();
            // Ended, and not yet reaped: nobody has read the termination.
            ASSERT_TRUE(cn::test::wait_until([&] { return !cn::test::process_running(pid); }));
            ASSERT_FALSE(cn::test::process_gone(pid));
        }
        {
            OutputEvents dropped = std::move(process.output);
        }
        if (!c.ended_before_the_drop) {
            EXPECT_TRUE(cn::test::process_running(pid)) << "the drop ended the process";
            end();
        }
        EXPECT_TRUE(cn::test::wait_until([&] { return cn::test::process_gone(pid); }))
            << "process " << pid << " left behind (state in /proc: "
            << cn::test::read_file("/proc/" + std::to_string(pid) + "/stat") << ")";
    }
}

}  // namespace
