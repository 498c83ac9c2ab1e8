// Event reads, the pause and the error box, all on the main thread.
#pragma once

#include <cstdint>
#include <string_view>

#include "platform/toolkit.h"

// Waits for ever: a queued window event at once, else handles the next system event
// and returns the window event it produced (SystemEventOnly when none).
EventKind WaitEvent();

// As WaitEvent, but never waits: NoEvent when nothing is there.
EventKind PollEvent();

// Waits that many milliseconds in the toolkit's event loop: the windows are served
// meanwhile and the window events they make wait for the next read. A wake-up does not
// shorten it.
void Pause(int32_t milliseconds);

// The modal error box: stop icon, one OK button; returns when OK is pressed.
void ShowErrorBox(std::string_view title, std::string_view text);
