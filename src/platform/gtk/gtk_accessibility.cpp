// The accessibility bridge's registration, finished before the first window is shown, and the
// states of controls shown later, told to the bus.
#include <atk-bridge.h>
#include <atspi/atspi.h>
#include <dbus/dbus.h>

#include "platform/gtk/gtk_backend.h"

namespace {

// The bridge's registration is two exchanges with the registry: the program's Embed, then
// the questions for the listening assistive technologies that the Embed's answer starts.
constexpr int registrationExchanges = 2;
// A registry that does not answer in this time (a broken bus) is not waited for longer.
constexpr int registrationMilliseconds = 2000;

/* The registry's answer (or libdbus's time-out in its place) has been dispatched. */
void OnRegistryAnswer(DBusPendingCall*, void* answered) {
    *static_cast<bool*>(answered) = true;
}

/* Asks the registry a question on the bridge's own connection and serves the event loop
   until the answer has been dispatched. The registry answers one connection's requests in
   order and the answers are dispatched in the order they arrive, so by then every answer
   to a request the bridge sent before has been handled. False when nothing could be sent
   or no answer came in the time left. */
bool ExchangeWithRegistry(DBusConnection* bus, gint64 deadline) {
    const gint64 left = (deadline - g_get_monotonic_time()) / 1000;
    if (left <= 0) return false;
    DBusMessage* question = dbus_message_new_method_call("org.a11y.atspi.Registry", "/org/a11y/atspi/registry",
                                                         "org.a11y.atspi.Registry", "GetRegisteredEvents");
    if (question == nullptr) return false;
    DBusPendingCall* pending = nullptr;
    const bool sent = dbus_connection_send_with_reply(bus, question, &pending, static_cast<int>(left)) != 0;
    dbus_message_unref(question);
    if (!sent || pending == nullptr) return false;
    bool answered = false;
    dbus_pending_call_set_notify(pending, OnRegistryAnswer, &answered, nullptr);
    // libdbus's own time-out ends the call, and so this wait, at the deadline.
    while (!answered) g_main_context_iteration(nullptr, TRUE);
    DBusMessage* answer = dbus_pending_call_steal_reply(pending);
    const bool replied = answer != nullptr && dbus_message_get_type(answer) == DBUS_MESSAGE_TYPE_METHOD_RETURN;
    if (answer != nullptr) dbus_message_unref(answer);
    dbus_pending_call_unref(pending);
    return replied;
}

}  // namespace

void FinishAccessibilityRegistration() {
    // Started by gtk_init unless the environment turned it off (NO_AT_BRIDGE=1); then
    // this only says so, and nothing is connected.
    if (atk_bridge_adaptor_init(nullptr, nullptr) != 0) return;
    DBusConnection* bus = atspi_get_a11y_bus();
    if (bus == nullptr) return;
    // The bridge sends its Embed from the event loop's first turn.
    while (g_main_context_iteration(nullptr, FALSE)) {
    }
    const gint64 deadline = g_get_monotonic_time() + static_cast<gint64>(registrationMilliseconds) * 1000;
    for (int exchange = 0; exchange < registrationExchanges; ++exchange) {
        if (!ExchangeWithRegistry(bus, deadline)) return;
    }
}

namespace {

/* Tells the bus the widget's own two states, then those of the widgets inside it. */
void AnnounceStates(GtkWidget* widget, gpointer) {
    AtkObject* accessible = gtk_widget_get_accessible(widget);
    atk_object_notify_state_change(accessible, ATK_STATE_VISIBLE, gtk_widget_get_visible(widget));
    atk_object_notify_state_change(accessible, ATK_STATE_SHOWING, gtk_widget_get_mapped(widget));
    if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), AnnounceStates, nullptr);
}

/* The control has its place on the screen, which GTK's showing state depends on: told once. */
void OnFirstAllocation(GtkWidget* widget, GdkRectangle*, gpointer) {
    g_signal_handlers_disconnect_by_func(widget, reinterpret_cast<gpointer>(OnFirstAllocation), nullptr);
    AnnounceStates(widget, nullptr);
}

}  // namespace

void AnnounceShown(GtkWidget* widget) {
    AnnounceStates(widget, nullptr);
    // A screen reader that asks before the window has laid the control out hears "not
    // showing" and keeps it: the states are told again once it is laid out.
    g_signal_connect_after(widget, "size-allocate", G_CALLBACK(OnFirstAllocation), nullptr);
}
