// Windows with a client-side header bar, and the controls placed at exact points in them.
#include <algorithm>
#include <cmath>
#include <string>

#include "platform/gtk/gtk_backend.h"

namespace {

std::vector<WindowHandle> openWindows;  // in the order they were opened
WindowHandle keyWindow = nullptr;
GtkCssProvider* controlStyles = nullptr;

// Themes give buttons a minimum height and round corners; our frames are exact and the
// bezel is square.
constexpr char controlCss[] =
    ".talven-push-button { min-height: 0; min-width: 0; padding: 0 6px; border-radius: 0; }";

/* Installs the control styles for the whole screen, once. */
void EnsureControlStyles() {
    if (controlStyles != nullptr) return;
    controlStyles = gtk_css_provider_new();
    gtk_css_provider_load_from_data(controlStyles, controlCss, -1, nullptr);
    gtk_style_context_add_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(controlStyles),
                                              GTK_STYLE_PROVIDER_PRIORITY_APPLICATION);
}

/* GTK takes texts NUL-terminated. */
std::string Text(std::string_view text) {
    return std::string(text);
}

/* A close attempt never closes: the close button's click is a CloseRequest; on a window
   without one (a window manager's attempt) it is only another window event. */
gboolean OnDeleteEvent(GtkWidget*, GdkEvent*, gpointer data) {
    const auto window = static_cast<WindowHandle>(data);
    QueueWindowEvent(window->buttons == WindowButtons::CloseOnly ? EventKind::CloseRequest
                                                                  : EventKind::OtherWindowEvent,
                     nullptr);
    return TRUE;
}

/* Activation: the window becomes the key window that an alert hands the focus back to. */
gboolean OnFocusIn(GtkWidget*, GdkEvent*, gpointer data) {
    keyWindow = static_cast<WindowHandle>(data);
    QueueWindowEvent(EventKind::OtherWindowEvent, nullptr);
    return FALSE;
}

/* Deactivation, move, resize, map and the like: reported, then handled as usual. */
gboolean OnWindowEvent(GtkWidget*, GdkEvent*, gpointer) {
    QueueWindowEvent(EventKind::OtherWindowEvent, nullptr);
    return FALSE;
}

/* A press of the push button: a control event whose source is the button. */
void OnButtonClicked(GtkButton*, gpointer data) {
    QueueWindowEvent(EventKind::ControlEvent, static_cast<ControlHandle>(data));
}

/* The header bar: the title, the application menu, and the close button or no button. */
GtkWidget* NewHeaderBar(std::string_view title, WindowButtons buttons) {
    GtkWidget* bar = gtk_header_bar_new();
    gtk_header_bar_set_title(GTK_HEADER_BAR(bar), Text(title).c_str());
    gtk_header_bar_set_show_close_button(GTK_HEADER_BAR(bar), buttons == WindowButtons::CloseOnly);
    gtk_header_bar_set_decoration_layout(GTK_HEADER_BAR(bar), ":close");
    gtk_header_bar_pack_start(GTK_HEADER_BAR(bar), NewApplicationMenuButton());
    return bar;
}

}  // namespace

WindowHandle OpenWindow(std::string_view title, int contentWidth, int contentHeight, WindowButtons buttons) {
    EnsureControlStyles();
    auto* handle = new PlatformWindow{gtk_window_new(GTK_WINDOW_TOPLEVEL), gtk_fixed_new(), buttons, {}};
    GtkWindow* window = GTK_WINDOW(handle->window);
    gtk_window_set_title(window, Text(title).c_str());
    gtk_window_set_titlebar(window, NewHeaderBar(title, buttons));
    gtk_window_set_resizable(window, FALSE);
    gtk_window_set_deletable(window, buttons == WindowButtons::CloseOnly);
    gtk_window_set_position(window, GTK_WIN_POS_CENTER);
    // Not resizable: the window takes exactly the size its content asks for.
    gtk_widget_set_size_request(handle->fixed, std::max(contentWidth, 1), std::max(contentHeight, 1));
    gtk_container_add(GTK_CONTAINER(window), handle->fixed);
    if (ToolkitApplication() != nullptr) gtk_window_set_application(window, ToolkitApplication());

    g_signal_connect(window, "delete-event", G_CALLBACK(OnDeleteEvent), handle);
    g_signal_connect(window, "focus-in-event", G_CALLBACK(OnFocusIn), handle);
    for (const char* signal : {"focus-out-event", "configure-event", "map-event", "unmap-event", "window-state-event"}) {
        g_signal_connect(window, signal, G_CALLBACK(OnWindowEvent), handle);
    }
    openWindows.push_back(handle);
    keyWindow = handle;
    gtk_widget_show_all(handle->window);
    gtk_window_present(window);
    return handle;
}

void CloseWindow(WindowHandle window) {
    if (window == nullptr) return;
    std::vector<ControlHandle> controls;
    for (const auto& control : window->controls) controls.push_back(control.get());
    ForgetControlEvents(controls);
    std::erase(openWindows, window);
    if (keyWindow == window) keyWindow = openWindows.empty() ? nullptr : openWindows.back();
    // No handler may see the handle once it is gone.
    g_signal_handlers_disconnect_by_data(window->window, window);
    gtk_widget_destroy(window->window);
    delete window;
}

WindowHandle KeyWindow() {
    return keyWindow;
}

ControlHandle PlaceControl(WindowHandle window, Frame frame, GtkWidget* placed, GtkWidget* widget) {
    gtk_widget_set_size_request(placed, std::max(frame.width, 0), std::max(frame.height, 0));
    gtk_fixed_put(GTK_FIXED(window->fixed), placed, frame.left, frame.top);
    gtk_widget_show_all(placed);
    AnnounceShown(placed);
    window->controls.push_back(std::make_unique<PlatformControl>(PlatformControl{placed, widget}));
    return window->controls.back().get();
}

ControlHandle AddLabel(WindowHandle window, Frame frame, std::string_view text, TextAlignment alignment, FontHandle font) {
    if (window == nullptr) return nullptr;
    GtkWidget* label = gtk_label_new(Text(text).c_str());
    gtk_label_set_selectable(GTK_LABEL(label), FALSE);
    gtk_label_set_xalign(GTK_LABEL(label), alignment == TextAlignment::Right ? 1.0F : 0.0F);
    gtk_label_set_yalign(GTK_LABEL(label), 0.0F);
    gtk_widget_set_size_request(label, std::max(frame.width, 0), std::max(frame.height, 0));
    if (font != nullptr) {
        PangoAttrList* attributes = pango_attr_list_new();
        pango_attr_list_insert(attributes, pango_attr_font_desc_new(font->description));
        gtk_label_set_attributes(GTK_LABEL(label), attributes);
        pango_attr_list_unref(attributes);
    }
    // A layout asks for no more than its own size and clips what it holds, so a long
    // text is cut at the frame instead of widening the window.
    GtkWidget* clip = gtk_layout_new(nullptr, nullptr);
    gtk_layout_put(GTK_LAYOUT(clip), label, 0, 0);
    return PlaceControl(window, frame, clip, label);
}

void SetLabelText(ControlHandle label, std::string_view text) {
    if (label == nullptr || !GTK_IS_LABEL(label->widget)) return;
    // The flow rewrites the progress line every 10 ms: a screen reader hears of a change only.
    if (text == gtk_label_get_text(GTK_LABEL(label->widget))) return;
    gtk_label_set_text(GTK_LABEL(label->widget), Text(text).c_str());
}

ControlHandle AddPushButton(WindowHandle window, Frame frame, std::string_view caption) {
    if (window == nullptr) return nullptr;
    GtkWidget* button = gtk_button_new_with_label(Text(caption).c_str());
    gtk_button_set_use_underline(GTK_BUTTON(button), FALSE);
    gtk_style_context_add_class(gtk_widget_get_style_context(button), "talven-push-button");
    ControlHandle control = PlaceControl(window, frame, button, button);
    g_signal_connect(button, "clicked", G_CALLBACK(OnButtonClicked), control);
    return control;
}

void SetControlEnabled(ControlHandle control, bool enabled) {
    if (control == nullptr) return;
    gtk_widget_set_sensitive(control->widget, enabled ? TRUE : FALSE);
}

ControlHandle AddProgressBar(WindowHandle window, Frame frame, double minimum, double maximum) {
    if (window == nullptr) return nullptr;
    GtkWidget* bar = gtk_progress_bar_new();
    // The theme draws the bar at the bottom of its allocation; centred in its frame it
    // looks as a bar of that frame should.
    gtk_widget_set_valign(bar, GTK_ALIGN_CENTER);
    gtk_widget_set_vexpand(bar, TRUE);
    GtkWidget* frameBox = gtk_box_new(GTK_ORIENTATION_VERTICAL, 0);
    gtk_box_pack_start(GTK_BOX(frameBox), bar, TRUE, TRUE, 0);
    ControlHandle control = PlaceControl(window, frame, frameBox, bar);
    control->minimum = minimum;
    control->maximum = maximum;
    return control;
}

void SetProgressValue(ControlHandle bar, double value) {
    if (bar == nullptr || !GTK_IS_PROGRESS_BAR(bar->widget)) return;
    const double span = bar->maximum - bar->minimum;
    double fraction = (value - bar->minimum) / span;
    // An empty range or a value that is not a number draws an empty bar.
    if (!(span > 0) || std::isnan(fraction)) fraction = 0;
    fraction = std::clamp(fraction, 0.0, 1.0);
    // Set only when it changes, as a label's text is.
    if (fraction == gtk_progress_bar_get_fraction(GTK_PROGRESS_BAR(bar->widget))) return;
    gtk_progress_bar_set_fraction(GTK_PROGRESS_BAR(bar->widget), fraction);
}

void ReleaseControlStyles() {
    if (controlStyles == nullptr) return;
    gtk_style_context_remove_provider_for_screen(gdk_screen_get_default(), GTK_STYLE_PROVIDER(controlStyles));
    g_object_unref(controlStyles);
    controlStyles = nullptr;
}
