#include "core/events.h"

#include <cerrno>
#include <ctime>

#include "core/run_log.h"

namespace {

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
    if (milliseconds <= 0) return;
    timespec remaining{milliseconds / 1000, static_cast<long>(milliseconds % 1000) * 1000000L};
    while (nanosleep(&remaining, &remaining) != 0 && errno == EINTR) {
    }
}

void ShowErrorBox(std::string_view title, std::string_view text) {
    // Logged before it is shown: the user may never press OK.
    LogEvent("error box: %s %s", LogQuoted(title).c_str(), LogQuoted(text, ErrorTextBytes).c_str());
    ShowAlert(title, text);
}
