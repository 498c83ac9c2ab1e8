// The event reads and keeping the windows alive: every ready source is serviced, the window
// events that the sources make are queued and handed out one per read.
#include <glib-unix.h>

#include "platform/gtk/gtk_backend.h"
#include "platform/system.h"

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

}  // namespace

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

void KeepWindowsAlive() {
    ServiceReadySources();
}
