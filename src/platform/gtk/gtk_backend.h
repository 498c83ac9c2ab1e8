// GTK 3 + WebKitGTK 4.1 backend of platform/toolkit.h. It implements every function there:
//   gtk_application.cpp  PrepareToolkit, ReleaseToolkit, BeginUserActivity (nothing to do
//                        there), the application menu
//   gtk_accessibility.cpp  the accessibility bridge registered before the first window;
//                        controls announced as shown
//   gtk_page_accessible.cpp  the box around the web view, whose accessible is the page's text
//   gtk_events.cpp       ReadToolkitEvent, WaitInEventLoop
//   ../window_events.cpp LastEventSource, and the queue of window events
//   ../wake_up.cpp       WakeEventLoop
//   ../display_clock.cpp ToolkitMicroseconds, PauseInEventLoopUntil
//   gtk_windows.cpp      OpenWindow, CloseWindow, AddLabel, SetLabelText, AddPushButton,
//                        SetControlEnabled, AddProgressBar, SetProgressValue
//   gtk_webview.cpp      AddWebView, ShowHtml, AllowWebCertificate
//   gtk_fonts.cpp        FontFamilyExists, LoadFont, LoadSystemFont
//   gtk_alert.cpp        ShowAlert
// This header holds what those files share; nothing outside this folder includes it.
#pragma once

#include <gtk/gtk.h>

#include <memory>
#include <string_view>
#include <vector>

#include "platform/toolkit.h"
#include "platform/window_events.h"

struct PlatformControl {
    GtkWidget* placed;      // the widget put into the window's GtkFixed at the frame
    GtkWidget* widget;      // the label, button, progress bar or web view itself
    double minimum = 0;     // progress bar range
    double maximum = 0;
    int expectedLoads = 0;  // web view: documents handed over by ShowHtml, not yet started
    guint warmUpSource = 0; // web view: the idle source that starts its helpers, while pending
    bool revealOnLoad = false;  // web view: unseen until the document handed over has loaded
    guint revealSource = 0;     // web view: the time-out that shows a page slow to load, while pending
};

struct PlatformWindow {
    GtkWidget* window;
    GtkWidget* fixed;  // the content area, exactly the content size
    WindowButtons buttons;
    std::vector<std::unique_ptr<PlatformControl>> controls;
    guint32 pageTabTime = 0;    // the time of the last Tab press handed to a web view, while
    bool pageTabPending = false;  // the view may still hand it back unused
};

struct PlatformFont {
    PangoFontDescription* description;
};


// The application object made by PrepareToolkit; nullptr before it.
GtkApplication* ToolkitApplication();
// The application menu as a button, for a window's header bar.
GtkWidget* NewApplicationMenuButton();

// Serves the event loop until the accessibility bridge that gtk_init started is registered
// with the accessibility registry and knows which assistive technologies listen, so that
// the first window's appearance reaches a screen reader; the bridge sends no event before
// that. Returns at once when the bridge is off, and after 2 s at most when the registry
// does not answer. Called before any window is opened.
void FinishAccessibilityRegistration();

// Tells the accessibility bus the showing and visible states that the widget and every
// widget inside it have now. A screen reader keeps the states it saw when a control was
// added (before it was shown) until it hears of a change, and GTK sends none for a widget
// shown inside a window already on the screen; after this call it holds the true ones.
void AnnounceShown(GtkWidget* widget);

// A box holding the web view, to be placed in the window in its stead, whose accessible is a
// document named name: a text (empty until GivePageText) that reports the focus whenever
// the view holds it.
GtkWidget* NewPageBox(GtkWidget* view, std::string_view name);

// Makes the box's text the visible text of html (PageText), read from its first character;
// the text it held before is gone. Called with each document handed to the view.
void GivePageText(GtkWidget* box, std::string_view html);

// The window that is key now (or was last), nullptr when no window is open.
WindowHandle KeyWindow();

// Adds the control to the window's GtkFixed at the frame and records it in the window;
// after it the window owns the control. Returns the handle.
ControlHandle PlaceControl(WindowHandle window, Frame frame, GtkWidget* placed, GtkWidget* widget);

// Releases what each part of the backend holds; after them the toolkit is not used again.
void ReleaseFonts();
void ReleaseControlStyles();
void ReleaseWebContext();
