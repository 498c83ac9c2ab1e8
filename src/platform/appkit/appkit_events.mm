// The event reads: one system event per read through nextEventMatchingMask: and sendEvent:,
// the window events it made queued.
#include <algorithm>
#include <deque>

#include "platform/appkit/appkit_backend.h"

namespace {

struct QueuedEvent {
    EventKind kind;
    ControlHandle source;
};

// Handing one system event to the windows may make several window events (a click that
// activates a window and presses a button): they wait here and are handed out one per
// read, in order.
std::deque<QueuedEvent> queuedEvents;
ControlHandle lastEventSource = nullptr;

/* Hands out the oldest queued event; remembers the source of a control event. */
EventKind TakeQueuedEvent() {
    const QueuedEvent event = queuedEvents.front();
    queuedEvents.pop_front();
    if (event.kind == EventKind::ControlEvent) lastEventSource = event.source;
    return event.kind;
}

/* Takes the next system event, waiting until the date, and hands it to the windows.
   Taking it runs the run loop once, which services every source that is ready (the
   window server's connection, timers, pending redraws). Whether there was one. */
bool HandleNextSystemEvent(NSDate* until) {
    NSEvent* event = [NSApp nextEventMatchingMask:NSEventMaskAny untilDate:until inMode:NSDefaultRunLoopMode
                                          dequeue:YES];
    if (event != nil) [NSApp sendEvent:event];
    return event != nil;
}

}  // namespace

void QueueWindowEvent(EventKind kind, ControlHandle source) {
    queuedEvents.push_back({kind, kind == EventKind::ControlEvent ? source : nullptr});
}

void ForgetWindowEvents(WindowHandle window) {
    auto ownedByWindow = [window](ControlHandle control) {
        return control != nullptr &&
               std::any_of(window->controls.begin(), window->controls.end(),
                           [control](const auto& owned) { return owned.get() == control; });
    };
    std::erase_if(queuedEvents, [&](const QueuedEvent& event) { return ownedByWindow(event.source); });
    if (ownedByWindow(lastEventSource)) lastEventSource = nullptr;
}

EventKind ReadToolkitEvent(bool wait) {
    if (!queuedEvents.empty()) return TakeQueuedEvent();
    ScopedPool pool;
    // Blocks in the run loop while nothing is due, so a waiting read takes no processor time.
    const bool handled = HandleNextSystemEvent(wait ? [NSDate distantFuture] : [NSDate distantPast]);
    // Handling an event includes drawing what it changed, as the flow's texts must show
    // while it polls a download.
    DisplayOpenWindows();
    if (!queuedEvents.empty()) return TakeQueuedEvent();
    if (wait || handled) return EventKind::SystemEventOnly;
    return EventKind::NoEvent;
}

void KeepWindowsAlive() {
    ScopedPool pool;
    // Every system event that is there, not one: the window events they make stay queued
    // for the flow.
    while (HandleNextSystemEvent([NSDate distantPast])) {
    }
    DisplayOpenWindows();
}

ControlHandle LastEventSource() {
    return lastEventSource;
}
