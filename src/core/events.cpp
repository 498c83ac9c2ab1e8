#include "core/events.h"

#include <cerrno>
#include <ctime>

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
    ShowAlert(title, text);
}
