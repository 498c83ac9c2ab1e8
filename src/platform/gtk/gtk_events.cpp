// The event reads and keeping the windows alive: every ready source is serviced, the window
// events that the sources make are queued and handed out one per read.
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

/* Dispatches every source that is ready, without waiting, then draws what has changed;
   true when anything was dispatched. Not one batch: an accessibility request takes several
   round trips, and the window manager's ping waits behind drawing. The budget keeps a
   source that is always ready (a busy screen reader, an animation) from holding the
   caller for ever; what is left is serviced by the next call. */
bool ServiceReadySources() {
    constexpr gint64 budgetMicroseconds = 20000;
    const gint64 start = g_get_monotonic_time();
    bool dispatched = false;
    while (g_main_context_iteration(nullptr, FALSE)) {
        dispatched = true;
        if (g_get_monotonic_time() - start > budgetMicroseconds) break;
    }
    // A redraw otherwise waits behind every source of higher priority, and a busy session
    // could keep a changed text from being drawn before the end.
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gdk_window_process_all_updates();
    G_GNUC_END_IGNORE_DEPRECATIONS
    return dispatched;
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
    // A waiting read blocks in poll() until something arrives, taking no processor time.
    const bool arrived = wait && g_main_context_iteration(nullptr, TRUE);
    const bool serviced = ServiceReadySources();
    if (!queuedEvents.empty()) return TakeQueuedEvent();
    if (wait || arrived || serviced) return EventKind::SystemEventOnly;
    return EventKind::NoEvent;
}

void KeepWindowsAlive() {
    ServiceReadySources();
}

ControlHandle LastEventSource() {
    return lastEventSource;
}
