// Event reads, the pause and the error box, all on the main thread.
#pragma once

#include <cstdint>
#include <functional>
#include <string_view>

#include "platform/toolkit.h"

// Waits for ever: a queued window event at once, else handles the next system event
// and returns the window event it produced (SystemEventOnly when none).
EventKind WaitEvent();

// As WaitEvent, but never waits: NoEvent when nothing is there.
EventKind PollEvent();

// Waits that many milliseconds of the toolkit's clock in its event loop: the windows are
// served meanwhile and the window events they make wait for the next read. A wake-up does
// not shorten it. The scripted backend's clock moves on without waiting.
void Pause(int32_t milliseconds);

// Runs work on a thread of its own and serves the windows until it has ended: for a step
// that blocks on the disk or the system longer than a window may go unanswered. The work
// must not touch the windows. Runs it here when no thread can be started.
void RunServingWindows(const std::function<void()>& work);

// The modal error box: stop icon, one OK button; returns when OK is pressed, or at once
// when the run is asked to end (before the box or while it is shown).
void ShowErrorBox(std::string_view title, std::string_view text);
