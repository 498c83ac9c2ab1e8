// The event reads and the waits: every system event that is ready, through
// nextEventMatchingMask: and sendEvent:, the window events they made queued
// (platform/window_events.h) and handed out one per read. A wait watches its descriptor
// and the wake-up pipe on a thread of its own, which ends the wait with an event.
#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <mutex>

#include "platform/appkit/appkit_backend.h"
#include "platform/processes.h"
#include "platform/wake_up.h"

// Posts the event that ends a wait; runs the watching thread.
@interface TalvenWaitWatcher : NSObject
- (void)postWaitEvent;
- (void)watch:(id)unused;
@end

namespace {

// The subtype of the application-defined event that ends a wait; no other event has it.
constexpr short WaitEventSubtype = 0x7456;

// What the watching thread watches, set by the main thread.
struct Watch {
    std::mutex lock;
    int descriptor = -1;  // the current wait's descriptor, -1: none
    bool armed = false;   // the current wait still wants to hear of it
};

Watch watch;
std::atomic<bool> descriptorReady{false};  // set by the watcher for the armed descriptor
std::atomic<bool> woken{false};            // set by the watcher when it took wake-ups
int watchChanged[2] = {-1, -1};            // a pipe: the main thread tells the watcher to look again
TalvenWaitWatcher* watcher = nil;

/* Whether the event is the one a wait's watcher posts. */
bool IsWaitEvent(NSEvent* event) {
    return [event type] == NSEventTypeApplicationDefined && [event subtype] == WaitEventSubtype;
}

/* Takes the next system event, waiting until the date, and hands it to the windows
   (an event that ends a wait is only taken). Taking it runs the run loop once, which
   services every source that is ready (the window server's connection, timers, pending
   redraws). Whether there was one. */
bool HandleNextSystemEvent(NSDate* until) {
    NSEvent* event = [NSApp nextEventMatchingMask:NSEventMaskAny untilDate:until inMode:NSDefaultRunLoopMode
                                          dequeue:YES];
    if (event != nil && !IsWaitEvent(event)) [NSApp sendEvent:event];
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

/* Drains the pipe that tells the watcher to look again. */
void DrainWatchChanged() {
    char bytes[64];
    while (read(watchChanged[0], bytes, sizeof bytes) > 0) {
    }
}

/* Sets what the watcher watches and tells it; starts it on the first wait. False when it
   cannot run: the wait then ends at its deadline alone. */
bool WatchDescriptor(int descriptor, bool armed) {
    if (watcher == nil) {
        if (pipe(watchChanged) != 0) return false;
        for (const int end : watchChanged) {
            fcntl(end, F_SETFD, FD_CLOEXEC);
            fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK);
        }
        watcher = [[TalvenWaitWatcher alloc] init];
        [NSThread detachNewThreadSelector:@selector(watch:) toTarget:watcher withObject:nil];
    }
    {
        const std::lock_guard<std::mutex> guard(watch.lock);
        watch.descriptor = descriptor;
        watch.armed = armed;
    }
    const char byte = 1;
    (void)write(watchChanged[1], &byte, 1);
    return true;
}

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

}  // namespace


@implementation TalvenWaitWatcher

- (void)postWaitEvent {
    NSEvent* event = [NSEvent otherEventWithType:NSEventTypeApplicationDefined location:NSMakePoint(0, 0)
                                   modifierFlags:0 timestamp:0 windowNumber:0 context:nil
                                         subtype:WaitEventSubtype data1:0 data2:0];
    [NSApp postEvent:event atStart:NO];
}

/* Blocks in poll() on the armed descriptor, the wake-up pipe and the pipe that says what
   to watch; tells the main thread through its run loop. A descriptor is reported once
   per wait, so a descriptor left readable after its wait never keeps this thread busy. */
- (void)watch:(id)unused {
    (void)unused;
    for (;;) {
        NSAutoreleasePool* pool = [[NSAutoreleasePool alloc] init];
        int descriptor = -1;
        {
            const std::lock_guard<std::mutex> guard(watch.lock);
            if (watch.armed) descriptor = watch.descriptor;
        }
        pollfd watched[3] = {{watchChanged[0], POLLIN, 0}, {WakeUpDescriptor(), POLLIN, 0}, {descriptor, POLLIN, 0}};
        if (poll(watched, 3, -1) > 0) {
            if (watched[0].revents != 0) DrainWatchChanged();
            bool tell = false;
            if (watched[1].revents != 0 && TakeWakeUps()) {
                woken.store(true);
                tell = true;
            }
            if (descriptor >= 0 && watched[2].revents != 0) {
                const std::lock_guard<std::mutex> guard(watch.lock);
                if (watch.armed && watch.descriptor == descriptor) {
                    watch.armed = false;
                    descriptorReady.store(true);
                    tell = true;
                }
            }
            if (tell) [self performSelectorOnMainThread:@selector(postWaitEvent) withObject:nil waitUntilDone:NO];
        }
        [pool release];
    }
}

@end

WaitEnd WaitInEventLoop(int milliseconds, int descriptor) {
    ScopedPool pool;
    descriptorReady.store(false);
    const bool watched = WatchDescriptor(descriptor, descriptor >= 0);
    NSDate* deadline = [NSDate dateWithTimeIntervalSinceNow:static_cast<double>(std::max(milliseconds, 0)) / 1000.0];
    WaitEnd end = WaitEnd::Deadline;
    for (;;) {
        if (descriptorReady.exchange(false)) {
            end = WaitEnd::Readable;
            break;
        }
        if (woken.exchange(false)) {
            end = WaitEnd::Woken;
            break;
        }
        if ([deadline timeIntervalSinceNow] <= 0) break;
        ScopedPool turn;
        // Blocks in the run loop until an event, the watcher's word or the deadline.
        if (HandleNextSystemEvent(deadline)) DisplayOpenWindows();
    }
    if (watched) WatchDescriptor(-1, false);
    return end;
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
