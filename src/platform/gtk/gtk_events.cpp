// The event reads: one main-context iteration per read, the window events it made queued.
#include <algorithm>
#include <deque>

#include "platform/gtk/gtk_backend.h"

namespace {

struct QueuedEvent {
    EventKind kind;
    ControlHandle source;
};

// One iteration may dispatch several sources, each of which may make a window event:
// they wait here and are handed out one per read, in order.
std::deque<QueuedEvent> queuedEvents;
ControlHandle lastEventSource = nullptr;

/* Hands out the oldest queued event; remembers the source of a control event. */
EventKind TakeQueuedEvent() {
    const QueuedEvent event = queuedEvents.front();
    queuedEvents.pop_front();
    if (event.kind == EventKind::ControlEvent) lastEventSource = event.source;
    return event.kind;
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
    // Blocks in poll() while nothing is due, so a waiting read takes no processor time.
    const bool dispatched = g_main_context_iteration(nullptr, wait ? TRUE : FALSE);
    // Handling an event includes drawing what has changed. A redraw otherwise waits behind
    // every source of higher priority, and a busy session (a screen reader's traffic)
    // could keep the installation's last line from ever being drawn before the end.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_process_all_updates();
    G_GNUC_END_IGNORE_DEPRECATIONS
    if (!queuedEvents.empty()) return TakeQueuedEvent();
    if (wait || dispatched) return EventKind::SystemEventOnly;
    return EventKind::NoEvent;
}

void KeepWindowsAlive() {
    // Everything that is ready, not one batch: an accessibility request alone takes
    // several round trips. The window events made meanwhile stay queued for the flow.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_process_all_updates();
    G_GNUC_END_IGNORE_DEPRECATIONS
}

ControlHandle LastEventSource() {
    return lastEventSource;
}
