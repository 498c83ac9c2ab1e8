// The scripted toolkit's clock: a pause moves it on by exactly its length and waits for
// nothing; a wait in the event loop is for something real, waits for it, and moves the
// clock on by the time it took.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

#include "core/events.h"
#include "platform/toolkit.h"

namespace {

TEST(ScriptedClock, APauseMovesItByItsLengthWithoutWaiting) {
    struct Case {
        const char* name;
        int32_t milliseconds;
        int64_t moved;  // microseconds
    };
    const std::vector<Case> cases = {
        {"none", 0, 0},
        {"the installed line's first pause", 100, 100000},
        {"an hour, which a real wait would not pass in the test's time", 3600000, 3600000000},
        {"a negative length", -5, 0},
    };
    for (const Case& row : cases) {
        const int64_t before = ToolkitMicroseconds();
        Pause(row.milliseconds);
        EXPECT_EQ(ToolkitMicroseconds() - before, row.moved) << "row: " << row.name;
    }
}

TEST(ScriptedClock, AWaitInTheEventLoopIsRealAndMovesItByWhatItTook) {
    int ends[2];
    ASSERT_EQ(pipe(ends), 0);
    ASSERT_EQ(write(ends[1], "x", 1), 1);
    EXPECT_EQ(WaitInEventLoop(60000, ends[0]), WaitEnd::Readable) << "a readable descriptor ends it";
    WakeEventLoop();
    EXPECT_EQ(WaitInEventLoop(60000, -1), WaitEnd::Woken) << "a wake-up ends it";
    const int64_t before = ToolkitMicroseconds();
    EXPECT_EQ(WaitInEventLoop(20, -1), WaitEnd::Deadline);
    EXPECT_GE(ToolkitMicroseconds() - before, 20000) << "it waited out its time";
    close(ends[0]);
    close(ends[1]);
}

}  // namespace
