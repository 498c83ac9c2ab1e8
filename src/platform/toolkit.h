// The window toolkit and the web view, exactly as the screens and the flow use them.
// Every backend (gtk/, appkit/, scripted/) provides all of these functions, some through
// the files beside this one that backends share (wake_up.cpp, window_events.cpp,
// display_clock.cpp): each backend's header lists which file defines which. The build links
// one backend. All of them run on the main thread only, WakeEventLoop excepted.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct PlatformWindow;   // defined by the backend
struct PlatformControl;  // defined by the backend
struct PlatformFont;     // defined by the backend
using WindowHandle = PlatformWindow*;
using ControlHandle = PlatformControl*;
using FontHandle = PlatformFont*;

// The six kinds of event the flow reads; stored as the flow's lastEvent.
enum class EventKind : int32_t {
    NoEvent,           // a read that does not wait found nothing
    CloseRequest,      // a window's close button was clicked; the window stays open
    ControlEvent,      // a control was used; ask LastEventSource() which one
    MenuCommand,       // an application-menu command, Ctrl+Q, or the system's request to quit
    OtherWindowEvent,  // activation, deactivation, move, resize and the like
    SystemEventOnly,   // a system event was handled and produced no window event
};

// A rectangle in points from the top-left corner of a window's content area.
struct Frame {
    int left;
    int top;
    int width;
    int height;
};

enum class WindowButtons { CloseOnly, None };
enum class TextAlignment { Left, Right };

// Makes the process a regular, front-most application with the standard application
// menu (About, Preferences…, Services, Hide, Hide Others, Show All, Quit; Quit also on
// Ctrl+Q), every command of which arrives as a MenuCommand event. Sets the text locale
// to "en_US.UTF-8" where it exists, else "C.UTF-8", and the numeric locale to "C".
// argc/argv are the process's; the backend may take its own options out of them.
// When no display can be opened, it says so on standard error and ends the process with
// status 0.
void PrepareToolkit(int* argc, char*** argv);

// From now until the process ends the system treats the program as doing work the user
// waits for: it does not slow the program down while its windows are covered, nor let the
// machine idle-sleep. A second call changes nothing. The GTK backend does nothing: Linux
// desktops do not slow down a covered program.
void BeginUserActivity();

// Reads one event. A window event already queued is returned at once. Otherwise, with
// wait false: every source that is ready (system events, drawing, accessibility requests,
// the window manager) is handled without waiting, and the first window event they made is
// returned (the others stay queued, in order); SystemEventOnly when they made none, NoEvent
// when nothing was ready. With wait true: the same, once something has arrived; it waits
// until then, or until the run is asked to end (EndRequested in platform/processes.h), and
// does not wait at all once it has been. Never returns more than one event.
EventKind ReadToolkitEvent(bool wait);

// Why WaitInEventLoop returned.
enum class WaitEnd {
    Readable,  // the descriptor is readable, at its end or in error
    Woken,     // WakeEventLoop was called since the last wait that ended so
    Deadline,  // the time is up
};

// Waits inside the toolkit's event loop until the descriptor (when not -1) is readable,
// WakeEventLoop is called, or milliseconds have passed, whichever comes first (a
// readable descriptor and a pending wake-up are reported at once, before the time is
// looked at). Meanwhile it serves drawing, accessibility requests and the window manager
// as they arrive; the window events they make do not end the wait: they wait in the
// queue, in order, for the next ReadToolkitEvent. Takes no processor time while nothing
// arrives. The descriptor stays open for the length of the call. What it waits for is
// real (a child's output, a worker's wake-up), so in every backend the milliseconds are
// real ones; the scripted backend's clock moves on by the time the wait took.
WaitEnd WaitInEventLoop(int milliseconds, int descriptor);

// The toolkit's clock, in microseconds since a moment before the first call; it never
// goes back. Pauses are counted on it. GTK and AppKit read the system's monotonic clock.
// The scripted backend keeps a clock of its own, which moves only while the program
// waits: a pause moves it on without waiting, a WaitInEventLoop by the time it took.
int64_t ToolkitMicroseconds();

// Serves the windows inside the event loop, as WaitInEventLoop does, until
// ToolkitMicroseconds() reads until or later; no wake-up (taken or not) and no event ends
// it sooner. The scripted backend waits nothing: it takes the events the windows make
// meanwhile, as its WaitInEventLoop does, and sets its clock on to until.
void PauseInEventLoopUntil(int64_t until);

// Ends the current (or else the next) WaitInEventLoop with Woken. Callable from any
// thread and from a signal handler; before PrepareToolkit it does nothing.
void WakeEventLoop();

// The control that raised the last ControlEvent returned, or nullptr.
ControlHandle LastEventSource();

// Opens a window of the given content size, centred, in front, as key window.
// Its close button (if any) only reports a CloseRequest. The window never resizes.
WindowHandle OpenWindow(std::string_view title, int contentWidth, int contentHeight, WindowButtons buttons);

// Closes the window; its controls go with it.
void CloseWindow(WindowHandle window);

// A static, non-selectable label without border. font nullptr: the toolkit's default font.
ControlHandle AddLabel(WindowHandle window, Frame frame, std::string_view text, TextAlignment alignment, FontHandle font);
void SetLabelText(ControlHandle label, std::string_view text);

// A bordered push button with a square bezel, caption centred, no keyboard shortcut.
ControlHandle AddPushButton(WindowHandle window, Frame frame, std::string_view caption);
void SetControlEnabled(ControlHandle control, bool enabled);

// A determinate horizontal progress bar over [minimum, maximum].
ControlHandle AddProgressBar(WindowHandle window, Frame frame, double minimum, double maximum);
// Values outside the range are drawn at the nearest end.
void SetProgressValue(ControlHandle bar, double value);

// A web view that shows an HTML text given as a whole, with no base address.
// The page runs no script. Navigations follow DecideWebNavigation (web_navigation.h): a
// link clicked in the page never replaces the page shown; only a link the user clicked,
// and only to an http:, https: or mailto: address, goes to the desktop's default handler.
ControlHandle AddWebView(WindowHandle window, Frame frame);
void ShowHtml(ControlHandle webView, std::string_view html);

// Lets web views trust the certificate given as PEM text for connections to host (a host
// name, or host:port whose port is ignored). Never a blanket ignore of TLS errors; text
// that holds no certificate changes nothing.
void AllowWebCertificate(std::string_view host, std::string_view pem);

// Whether the font family is installed (an exact family name, not a substitute).
bool FontFamilyExists(std::string_view family);
// A font of the family at the size, bold or regular, at the standard weight.
FontHandle LoadFont(std::string_view family, double points, bool bold);
// The regular system font at the size.
FontHandle LoadSystemFont(double points);

// The modal alert: title as headline, text as body, stop icon, one OK button.
// Returns when OK is pressed, or once the run is asked to end (EndRequested); the former
// key window becomes key again.
void ShowAlert(std::string_view title, std::string_view text);

// Releases fonts and the toolkit's other objects before the process ends.
void ReleaseToolkit();
