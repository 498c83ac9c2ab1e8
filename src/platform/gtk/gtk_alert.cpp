// The modal alert: stop icon, headline, body text, one OK button.
#include <glib-unix.h>

#include <string>

#include "platform/gtk/gtk_backend.h"
#include "platform/processes.h"

namespace {

/* The run was asked to end while the alert waits for OK: it ends as if OK had been
   pressed, and the run with it. */
gboolean OnEndRequestedDuringAlert(gint, GIOCondition, gpointer dialog) {
    gtk_dialog_response(GTK_DIALOG(dialog), GTK_RESPONSE_OK);
    return G_SOURCE_REMOVE;
}

}  // namespace

void ShowAlert(std::string_view title, std::string_view text) {
    const WindowHandle former = KeyWindow();
    GtkWindow* parent = former != nullptr ? GTK_WINDOW(former->window) : nullptr;
    GtkWidget* dialog = gtk_message_dialog_new(parent, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_OK, "%s",
                                               std::string(title).c_str());
    gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", std::string(text).c_str());
    // The theme no longer shows the message type's icon by itself; the stop icon is set
    // with the call that is deprecated in favour of dialogs without icons.
    GtkWidget* icon = gtk_image_new_from_icon_name("dialog-error", GTK_ICON_SIZE_DIALOG);
    gtk_widget_show(icon);
    G_GNUC_BEGIN_IGNORE_DEPRECATIONS
    gtk_message_dialog_set_image(GTK_MESSAGE_DIALOG(dialog), icon);
    G_GNUC_END_IGNORE_DEPRECATIONS
    gtk_window_set_title(GTK_WINDOW(dialog), std::string(title).c_str());
    // A screen reader says the box's accessible name first; the toolkit's default names the
    // message type ("Error"), not the box.
    atk_object_set_name(gtk_widget_get_accessible(dialog), std::string(title).c_str());
    gtk_window_set_position(GTK_WINDOW(dialog), parent != nullptr ? GTK_WIN_POS_CENTER_ON_PARENT : GTK_WIN_POS_CENTER);
    // Only OK ends the alert; Escape or a window manager's close leave it open.
    const guint endWatch = EndRequestDescriptor() >= 0
                               ? g_unix_fd_add(EndRequestDescriptor(), G_IO_IN, OnEndRequestedDuringAlert, dialog)
                               : 0;
    gint response = GTK_RESPONSE_DELETE_EVENT;
    while (response == GTK_RESPONSE_DELETE_EVENT) response = gtk_dialog_run(GTK_DIALOG(dialog));
    if (endWatch != 0 && g_main_context_find_source_by_id(nullptr, endWatch) != nullptr) g_source_remove(endWatch);
    if (response != GTK_RESPONSE_NONE) gtk_widget_destroy(dialog);
    if (former != nullptr && former == KeyWindow()) gtk_window_present(GTK_WINDOW(former->window));
}
