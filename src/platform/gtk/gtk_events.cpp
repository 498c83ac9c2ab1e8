// The event reads and the waits in the event loop: every ready source is serviced, the
// window events that the sources make are queued and handed out one per read.
#include <algorithm>

#include <glib-unix.h>

#include "platform/gtk/gtk_backend.h"
#include "platform/processes.h"
#include "platform/wake_up.h"

namespace {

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

/* Wakes a waiting read when the run is asked to end; once is enough, the flow then ends. */
gboolean OnEndRequested(gint, GIOCondition, gpointer) {
    return G_SOURCE_REMOVE;
}

/* Adds the end request's descriptor to what a waiting read waits on, once there is one. */
void WatchEndRequest() {
    static bool watching = false;
    const int descriptor = EndRequestDescriptor();
    if (watching || descriptor < 0) return;
    g_unix_fd_add(descriptor, G_IO_IN, OnEndRequested, nullptr);
    watching = true;
}

// A source of the main context that ends a wait: the descriptor, the wake-up, the deadline.
struct WaitSource {
    GSource source;
    gpointer descriptorTag;  // nullptr when the wait watches no descriptor
    gpointer wakeUpTag;      // nullptr when there is no wake-up pipe
    bool fired;
    bool readable;  // the descriptor was ready when the wait ended
    bool woken;     // the wake-up pipe was ready when the wait ended
};

/* Whether the descriptor watched under the tag was found ready by this poll. */
bool Ready(WaitSource* wait, gpointer tag) {
    return tag != nullptr && g_source_query_unix_fd(&wait->source, tag) != 0;
}

/* Marks the wait as over and why; what poll found is known only while dispatching. */
gboolean EndWait(GSource* source, GSourceFunc, gpointer) {
    auto* wait = reinterpret_cast<WaitSource*>(source);
    wait->fired = true;
    wait->readable = Ready(wait, wait->descriptorTag);
    wait->woken = Ready(wait, wait->wakeUpTag);
    return G_SOURCE_CONTINUE;
}

GSourceFuncs waitSourceFunctions = {nullptr, nullptr, EndWait, nullptr, nullptr, nullptr};

}  // namespace

WaitEnd WaitInEventLoop(int milliseconds, int descriptor) {
    if (TakeWakeUps()) return WaitEnd::Woken;
    auto* wait = reinterpret_cast<WaitSource*>(g_source_new(&waitSourceFunctions, sizeof(WaitSource)));
    constexpr GIOCondition ended = static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR | G_IO_NVAL);
    wait->descriptorTag = descriptor >= 0 ? g_source_add_unix_fd(&wait->source, descriptor, ended) : nullptr;
    wait->wakeUpTag = WakeUpDescriptor() >= 0 ? g_source_add_unix_fd(&wait->source, WakeUpDescriptor(), ended) : nullptr;
    g_source_set_ready_time(&wait->source, g_get_monotonic_time() + static_cast<gint64>(std::max(milliseconds, 0)) * 1000);
    // Above drawing and input, so that a wait ends on time however busy the windows are.
    g_source_set_priority(&wait->source, G_PRIORITY_HIGH);
    g_source_attach(&wait->source, nullptr);
    // Each iteration blocks in poll() until some source is ready and dispatches it.
    while (!wait->fired) g_main_context_iteration(nullptr, TRUE);
    const bool readable = wait->readable;
    const bool woken = wait->woken;
    g_source_destroy(&wait->source);
    g_source_unref(&wait->source);
    // A wake-up that came with readable output stays pending for the next wait.
    if (readable) return WaitEnd::Readable;
    return woken && TakeWakeUps() ? WaitEnd::Woken : WaitEnd::Deadline;
}

EventKind ReadToolkitEvent(bool wait) {
    if (HasQueuedWindowEvent()) return TakeQueuedWindowEvent();
    WatchEndRequest();
    // A waiting read blocks in poll() until something arrives, taking no processor time.
    const bool arrived = wait && !EndRequested() && g_main_context_iteration(nullptr, TRUE);
    const bool serviced = ServiceReadySources();
    if (HasQueuedWindowEvent()) return TakeQueuedWindowEvent();
    if (wait || arrived || serviced) return EventKind::SystemEventOnly;
    return EventKind::NoEvent;
}
