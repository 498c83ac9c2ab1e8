// The clock of the backends that draw on a display (GTK, AppKit): the system's monotonic
// clock, and pauses that serve the event loop until it reads the pause's end.
#include <chrono>
#include <climits>

#include "platform/toolkit.h"

int64_t ToolkitMicroseconds() {
    const auto now = std::chrono::steady_clock::now().time_since_epoch();
    return std::chrono::duration_cast<std::chrono::microseconds>(now).count();
}

void PauseInEventLoopUntil(int64_t until) {
    // A wait's deadline is in whole milliseconds: rounded up, so that no pause ends early.
    for (int64_t left = until - ToolkitMicroseconds(); left > 0; left = until - ToolkitMicroseconds()) {
        WaitInEventLoop(static_cast<int>(std::min<int64_t>((left + 999) / 1000, INT_MAX)), -1);
    }
}
