/*
 * A first-in, first-out queue and the source of the last control event taken from it, both shared
 * by all functions here. Queueing leaves that source alone; taking a control event sets it, and
 * forgetting controls can clear it.
 */
#include "platform/window_events.h"

#include <algorithm>
#include <deque>

namespace {

struct QueuedEvent {
    EventKind kind;
    ControlHandle source;
};

std::deque<QueuedEvent> queuedEvents;
ControlHandle lastEventSource = nullptr;

}  // namespace

void QueueWindowEvent(EventKind kind, ControlHandle source) {
    queuedEvents.push_back({kind, kind == EventKind::ControlEvent ? source : nullptr});
}

bool HasQueuedWindowEvent() {
    return !queuedEvents.empty();
}

EventKind TakeQueuedWindowEvent() {
    const QueuedEvent event = queuedEvents.front();
    queuedEvents.pop_front();
    // Other kinds leave the earlier source in place.
    if (event.kind == EventKind::ControlEvent) lastEventSource = event.source;
    return event.kind;
}

void ForgetControlEvents(const std::vector<ControlHandle>& controls) {
    auto going = [&controls](ControlHandle control) {
        // Events without a source hold null, so a null among the controls must not match them.
        return control != nullptr && std::find(controls.begin(), controls.end(), control) != controls.end();
    };
    std::erase_if(queuedEvents, [&](const QueuedEvent& event) { return going(event.source); });
    if (going(lastEventSource)) lastEventSource = nullptr;
}

ControlHandle LastEventSource() {
    return lastEventSource;
}
