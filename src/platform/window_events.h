// The queue of window events a backend keeps between its event reads. Handing one system
// event to the windows may make several window events (a click that activates a window
// and presses a button); they wait here and are handed out one per read, in order. A
// backend that uses this queue takes LastEventSource (toolkit.h) from here too.
#pragma once

#include <vector>

#include "platform/toolkit.h"

// Appends a window event for a later read; source is kept only for a ControlEvent.
void QueueWindowEvent(EventKind kind, ControlHandle source);

// Whether a window event waits in the queue.
bool HasQueuedWindowEvent();

// Takes the oldest queued event; for a ControlEvent its source becomes LastEventSource().
// Only to be called when HasQueuedWindowEvent() holds.
EventKind TakeQueuedWindowEvent();

// Drops the queued control events raised by these controls, which are about to go; the
// last event source is forgotten too when it is one of them.
void ForgetControlEvents(const std::vector<ControlHandle>& controls);
