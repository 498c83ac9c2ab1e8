// The event reads: every system event that is ready, through nextEventMatchingMask: and
// sendEvent:, the window events they made queued (platform/window_events.h) and handed
// out one per read.
#include "platform/appkit/appkit_backend.h"
#include "platform/system.h"

namespace {

/* Takes the next system event, waiting until the date, and hands it to the windows.
   Taking it runs the run loop once, which services every source that is ready (the
   window server's connection, timers, pending redraws). Whether there was one. */
bool HandleNextSystemEvent(NSDate* until) {
    NSEvent* event = [NSApp nextEventMatchingMask:NSEventMaskAny untilDate:until inMode:NSDefaultRunLoopMode
                                          dequeue:YES];
    if (event != nil) [NSApp sendEvent:event];
    return event != nil;
}

/* Hands every further system event that is already there to the windows: an
   accessibility request or a burst of input takes several. Within a short budget, so that
   a source that is always ready cannot hold the caller. */
void HandleReadyEvents() {
    NSDate* budgetEnd = [NSDate dateWithTimeIntervalSinceNow:0.020];
    while ([budgetEnd timeIntervalSinceNow] > 0 && HandleNextSystemEvent([NSDate distantPast])) {
    }
}

}  // namespace

/* Waits for the next system event and hands it to the windows; whether there was one.
   Wakes every quarter second to see whether the run was asked to end, which a signal's
   handler cannot tell the run loop safely; otherwise it blocks in the run loop and takes
   no processor time. */
bool WaitForSystemEvent() {
    bool handled = false;
    while (!handled && !EndRequested()) {
        ScopedPool pool;
        handled = HandleNextSystemEvent([NSDate dateWithTimeIntervalSinceNow:0.25]);
    }
    return handled;
}

EventKind ReadToolkitEvent(bool wait) {
    if (HasQueuedWindowEvent()) return TakeQueuedWindowEvent();
    ScopedPool pool;
    const bool handled = wait ? WaitForSystemEvent() : HandleNextSystemEvent([NSDate distantPast]);
    if (handled) HandleReadyEvents();
    // Handling an event includes drawing what it changed, as the flow's texts must show
    // while it polls a download.
    DisplayOpenWindows();
    if (HasQueuedWindowEvent()) return TakeQueuedWindowEvent();
    if (wait || handled) return EventKind::SystemEventOnly;
    return EventKind::NoEvent;
}

void KeepWindowsAlive() {
    ScopedPool pool;
    // The window events they make stay queued for the flow.
    HandleReadyEvents();
    DisplayOpenWindows();
}
