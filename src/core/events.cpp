#include "core/events.h"

#include <algorithm>
#include <atomic>
#include <system_error>
#include <thread>

#include "core/run_log.h"
#include "platform/processes.h"

namespace {

// The longest a wait for work on another thread lasts before it looks again; the work's
// end cuts it short.
constexpr int WorkWaitMilliseconds = 1000;

// The longest message of the program is about 200 bytes of Korean; it is logged whole.
constexpr size_t ErrorTextBytes = 260;

}  // namespace

EventKind WaitEvent() {
    return ReadToolkitEvent(true);
}

EventKind PollEvent() {
    return ReadToolkitEvent(false);
}

void Pause(int32_t milliseconds) {
    PauseInEventLoopUntil(ToolkitMicroseconds() + int64_t{std::max(milliseconds, 0)} * 1000);
}

void RunServingWindows(const std::function<void()>& work) {
    std::atomic<bool> done = false;
    std::thread worker;
    try {
        worker = std::thread([&] {
            work();
            done.store(true);
            WakeEventLoop();
        });
    } catch (const std::system_error&) {
        work();
        return;
    }
    while (!done.load()) WaitInEventLoop(WorkWaitMilliseconds, -1);
    worker.join();
}

void ShowErrorBox(std::string_view title, std::string_view text) {
    // Logged before it is shown: the user may never press OK.
    LogEvent("error box: %s %s", LogQuoted(title).c_str(), LogQuoted(text, ErrorTextBytes).c_str());
    // A run asked to end shows nothing more; one asked while the box is shown ends it.
    if (!EndRequested()) ShowAlert(title, text);
}
