#include <gtest/gtest.h>

#include "platform/line_splitter.h"

using cn::platform::LineSplitter;
using Lines = std::vector<std::string>;

TEST(LineSplitter, LinesAcrossChunksWithBothLineEnds) {
    LineSplitter s;
    EXPECT_EQ(s.feed("first\nsec"), Lines{"first"});
    EXPECT_EQ(s.feed("ond\r"), Lines{});
    EXPECT_EQ(s.feed("\n\nthird\r\nfour"), (Lines{"second", "", "third"}));
    EXPECT_EQ(s.finish(), "four");
    EXPECT_EQ(s.finish(), std::nullopt);
}

TEST(LineSplitter, NothingPendingAtEnd) {
    LineSplitter s;
    EXPECT_EQ(s.feed("a\n"), Lines{"a"});
    EXPECT_EQ(s.finish(), std::nullopt);
    LineSplitter cr;
    cr.feed("tail\r");
    EXPECT_EQ(cr.finish(), "tail");
}
