// The scripted backend: no display. It implements every function of toolkit.h:
//   [x] application and menu  [x] event reads from a script  [x] windows  [x] labels
//   [x] push button  [x] progress bar  [x] web view  [x] web certificate  [x] fonts
//   [x] modal alert  [x] release  [x] waits in the event loop  [x] user activity
//   [x] clock and pauses
// but WakeEventLoop, which ../wake_up.cpp defines for every backend.
//
// Events come from the file named by TALVEN_SCRIPT, one a line ("#" starts a comment):
//   wait KIND   taken by the next read that waits
//   poll KIND   taken by the next read that does not wait; such a read finds NoEvent
//               when the next line is no poll line
//   alive KIND  an event made while the flow cannot read: taken by the next
//               WaitInEventLoop, queued, and handed out by the next read of either
//               kind (queued events go first, in order)
// KIND is one of close, control (source: the last push button made when the event is
// made), control-other (source: no button), menu, window, system. A waiting read with no
// wait line left, or one that meets an alive line, ends the run with status 70 and says
// so, instead of hanging.
//
// Every operation is written to the file named by TALVEN_TRANSCRIPT (else standard
// error), a line each: the backend's clock in milliseconds, the operation, its arguments.
// Handles are numbered in order of creation: windows w1, w2, …, controls c1, c2, …,
// fonts f1, f2, …. TALVEN_FONT_FAMILIES (":"-separated) lists the installed families.
// Deterministic: no display, and a clock of its own, which starts at 0 and moves only
// while the program waits. A pause moves it on at once and waits nothing, so that a run
// spends no time on pauses and its transcript times them exactly; a wait in the event
// loop is for something real (a child, a transfer, a worker) and waits for real, and the
// clock moves on by the time it took. TALVEN_SYSTEM_CLOCK=1 makes it the system's
// monotonic clock, pauses waited out, for benchmarks that time spans of the transcript.
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "platform/locale.h"
#include "platform/toolkit.h"
#include "platform/wake_up.h"

struct PlatformWindow {
    int number;
};

struct PlatformControl {
    int number;
    bool isButton;
};

struct PlatformFont {
    int number;
};

namespace {

enum class LineTaker { WaitingRead, PollingRead, KeepAlive };

struct ScriptLine {
    LineTaker taker;
    std::string kind;
};

// An event made while the flow waited in the event loop, waiting for a read.
struct QueuedEvent {
    std::string kind;
    ControlHandle source;
};

struct ScriptedToolkit {
    int64_t clockMicroseconds = 0;  // the backend's clock: pauses and waits, nothing else
    bool systemClock = false;       // the system's clock instead, from PrepareToolkit on
    std::chrono::steady_clock::time_point start = std::chrono::steady_clock::now();
    FILE* transcript = stderr;
    std::deque<ScriptLine> script;
    std::deque<QueuedEvent> queued;
    std::vector<std::unique_ptr<PlatformWindow>> windows;
    std::vector<std::unique_ptr<PlatformControl>> controls;
    std::vector<std::unique_ptr<PlatformFont>> fonts;
    ControlHandle lastButton = nullptr;
    ControlHandle lastEventSource = nullptr;
};

ScriptedToolkit toolkit;

/* Quotes a text for the transcript: backslash, quote and line breaks escaped. */
std::string Quoted(std::string_view text) {
    std::string quoted = "\"";
    for (const char c : text) {
        switch (c) {
            case '"': quoted += "\\\""; break;
            case '\\': quoted += "\\\\"; break;
            case '\n': quoted += "\\n"; break;
            case '\r': quoted += "\\r"; break;
            default: quoted += c;
        }
    }
    return quoted + "\"";
}

/* One transcript line, flushed at once so that nothing is lost when the process ends. */
void Record(const std::string& line) {
    std::fprintf(toolkit.transcript, "%.3f %s\n", static_cast<double>(ToolkitMicroseconds()) / 1000.0, line.c_str());
    std::fflush(toolkit.transcript);
}

[[noreturn]] void ScriptFault(const std::string& message) {
    Record("script-fault " + Quoted(message));
    std::fprintf(stderr, "scripted toolkit: %s\n", message.c_str());
    _exit(70);
}

void LoadScript() {
    const char* path = std::getenv("TALVEN_SCRIPT");
    if (path == nullptr) return;
    std::ifstream file(path);
    if (!file) ScriptFault(std::string("cannot read the script ") + path);
    std::string line;
    while (std::getline(file, line)) {
        line = line.substr(0, line.find('#'));
        const size_t first = line.find_first_not_of(" \t\r");
        if (first == std::string::npos) continue;
        const size_t last = line.find_last_not_of(" \t\r");
        line = line.substr(first, last - first + 1);
        const size_t space = line.find(' ');
        const std::string verb = line.substr(0, space);
        const std::string kind = space == std::string::npos ? "" : line.substr(line.find_first_not_of(' ', space));
        if (verb != "wait" && verb != "poll" && verb != "alive") {
            ScriptFault("a script line must begin with wait, poll or alive: " + line);
        }
        const LineTaker taker =
            verb == "wait" ? LineTaker::WaitingRead : (verb == "poll" ? LineTaker::PollingRead : LineTaker::KeepAlive);
        toolkit.script.push_back({taker, kind});
    }
}

/* The event a script kind stands for. */
EventKind EventOfKind(const std::string& kind) {
    if (kind == "close") return EventKind::CloseRequest;
    if (kind == "menu") return EventKind::MenuCommand;
    if (kind == "window") return EventKind::OtherWindowEvent;
    if (kind == "system") return EventKind::SystemEventOnly;
    if (kind == "control" || kind == "control-other") return EventKind::ControlEvent;
    ScriptFault("unknown event kind in the script: " + kind);
}

/* The control that raised an event of the kind, made now: the last push button for
   control, none for everything else. */
ControlHandle SourceOfKind(const std::string& kind) {
    return kind == "control" ? toolkit.lastButton : nullptr;
}

/* Hands an event to the flow: remembers the source of a control event and records the read. */
EventKind HandOut(const std::string& kind, ControlHandle source, bool wait) {
    const EventKind event = EventOfKind(kind);
    if (event == EventKind::ControlEvent) toolkit.lastEventSource = source;
    Record(std::string(wait ? "wait " : "poll ") + kind);
    return event;
}

std::string FrameText(Frame frame) {
    return std::to_string(frame.left) + "," + std::to_string(frame.top) + " " + std::to_string(frame.width) + "x" +
           std::to_string(frame.height);
}

/* A handle's name in the transcript: a letter and its number. */
std::string Named(char letter, int number) {
    char name[16];
    std::snprintf(name, sizeof name, "%c%d", letter, number);
    return name;
}

std::string WindowName(WindowHandle window) {
    return Named('w', window->number);
}

std::string ControlName(ControlHandle control) {
    return Named('c', control->number);
}

std::string FontName(FontHandle font) {
    return Named('f', font->number);
}

ControlHandle NewControl(bool isButton) {
    toolkit.controls.push_back(std::make_unique<PlatformControl>(
        PlatformControl{static_cast<int>(toolkit.controls.size()) + 1, isButton}));
    return toolkit.controls.back().get();
}

FontHandle NewFont() {
    toolkit.fonts.push_back(std::make_unique<PlatformFont>(PlatformFont{static_cast<int>(toolkit.fonts.size()) + 1}));
    return toolkit.fonts.back().get();
}

}  // namespace

void PrepareToolkit(int*, char***) {
    if (const char* path = std::getenv("TALVEN_TRANSCRIPT")) {
        FILE* file = std::fopen(path, "a");
        if (file != nullptr) toolkit.transcript = file;
    }
    LoadScript();
    const char* systemClock = std::getenv("TALVEN_SYSTEM_CLOCK");
    toolkit.systemClock = systemClock != nullptr && std::string(systemClock) == "1";
    const char* textLocale = SetProgramLocale();
    Record(std::string("prepare front regular-app locale=") + textLocale +
           " numeric=C menu=\"About,Preferences…,Services,Hide,Hide Others,Show All,Quit\" quit-key=Ctrl+Q");
}

/* Queues the events the script says the windows make while the flow cannot read: every
   alive line at the front of the script, each recorded. */
void QueueAliveEvents() {
    while (!toolkit.script.empty() && toolkit.script.front().taker == LineTaker::KeepAlive) {
        const std::string kind = toolkit.script.front().kind;
        toolkit.script.pop_front();
        EventOfKind(kind);  // an unknown kind ends the run here, where the script names it
        toolkit.queued.push_back({kind, SourceOfKind(kind)});
        Record("keep-alive queued " + kind);
    }
}

void BeginUserActivity() {
    Record("user-activity");
}

/* Waits for real for the descriptor or a wake-up until the deadline. */
WaitEnd WaitForReal(std::chrono::steady_clock::time_point deadline, int descriptor) {
    for (;;) {
        if (TakeWakeUps()) return WaitEnd::Woken;
        pollfd watched[2] = {{descriptor, POLLIN, 0}, {WakeUpDescriptor(), POLLIN, 0}};
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        const int ready = poll(watched, 2, static_cast<int>(std::max<int64_t>(left.count(), 0)));
        if (ready > 0 && watched[0].revents != 0) return WaitEnd::Readable;
        if (std::chrono::steady_clock::now() >= deadline) return WaitEnd::Deadline;
    }
}

WaitEnd WaitInEventLoop(int milliseconds, int descriptor) {
    // The wait itself writes no line: how many waits a stretch takes depends on timing.
    QueueAliveEvents();
    const auto start = std::chrono::steady_clock::now();
    const WaitEnd end = WaitForReal(start + std::chrono::milliseconds(std::max(milliseconds, 0)), descriptor);
    toolkit.clockMicroseconds +=
        std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - start).count();
    return end;
}

int64_t ToolkitMicroseconds() {
    if (!toolkit.systemClock) return toolkit.clockMicroseconds;
    return std::chrono::duration_cast<std::chrono::microseconds>(std::chrono::steady_clock::now() - toolkit.start).count();
}

void PauseInEventLoopUntil(int64_t until) {
    QueueAliveEvents();
    while (toolkit.systemClock && ToolkitMicroseconds() < until) {
        WaitForReal(std::chrono::steady_clock::now() + std::chrono::microseconds(until - ToolkitMicroseconds()), -1);
    }
    toolkit.clockMicroseconds = std::max(toolkit.clockMicroseconds, until);
}

EventKind ReadToolkitEvent(bool wait) {
    if (!toolkit.queued.empty()) {
        const QueuedEvent event = toolkit.queued.front();
        toolkit.queued.pop_front();
        return HandOut(event.kind, event.source, wait);
    }
    const LineTaker taker = wait ? LineTaker::WaitingRead : LineTaker::PollingRead;
    const bool lineFits = !toolkit.script.empty() && toolkit.script.front().taker == taker;
    if (!lineFits) {
        if (!wait) {
            Record("poll none");
            return EventKind::NoEvent;
        }
        ScriptFault(toolkit.script.empty() ? "the script has no event left for a wait"
                                           : "a wait met a line it cannot take: " + toolkit.script.front().kind);
    }
    const std::string kind = toolkit.script.front().kind;
    toolkit.script.pop_front();
    return HandOut(kind, SourceOfKind(kind), wait);
}

ControlHandle LastEventSource() {
    return toolkit.lastEventSource;
}

WindowHandle OpenWindow(std::string_view title, int contentWidth, int contentHeight, WindowButtons buttons) {
    toolkit.windows.push_back(std::make_unique<PlatformWindow>(PlatformWindow{static_cast<int>(toolkit.windows.size()) + 1}));
    WindowHandle window = toolkit.windows.back().get();
    Record("open-window " + WindowName(window) + " " + Quoted(title) + " " + std::to_string(contentWidth) + "x" +
           std::to_string(contentHeight) + (buttons == WindowButtons::CloseOnly ? " buttons=close" : " buttons=none") +
           " centred key front");
    return window;
}

void CloseWindow(WindowHandle window) {
    Record("close-window " + WindowName(window));
}

ControlHandle AddLabel(WindowHandle window, Frame frame, std::string_view text, TextAlignment alignment, FontHandle font) {
    ControlHandle label = NewControl(false);
    Record("label " + ControlName(label) + " " + WindowName(window) + " " + FrameText(frame) +
           (alignment == TextAlignment::Left ? " align=left" : " align=right") +
           " font=" + (font == nullptr ? std::string("default") : FontName(font)) + " " + Quoted(text));
    return label;
}

void SetLabelText(ControlHandle label, std::string_view text) {
    Record("set-text " + ControlName(label) + " " + Quoted(text));
}

ControlHandle AddPushButton(WindowHandle window, Frame frame, std::string_view caption) {
    ControlHandle button = NewControl(true);
    toolkit.lastButton = button;
    Record("button " + ControlName(button) + " " + WindowName(window) + " " + FrameText(frame) + " " + Quoted(caption));
    return button;
}

void SetControlEnabled(ControlHandle control, bool enabled) {
    Record("enable " + ControlName(control) + (enabled ? " true" : " false"));
}

ControlHandle AddProgressBar(WindowHandle window, Frame frame, double minimum, double maximum) {
    ControlHandle bar = NewControl(false);
    char range[64];
    std::snprintf(range, sizeof range, " range=%g..%g", minimum, maximum);
    Record("progress-bar " + ControlName(bar) + " " + WindowName(window) + " " + FrameText(frame) + range);
    return bar;
}

void SetProgressValue(ControlHandle bar, double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    Record("set-progress " + ControlName(bar) + " " + text);
}

ControlHandle AddWebView(WindowHandle window, Frame frame) {
    ControlHandle view = NewControl(false);
    Record("web-view " + ControlName(view) + " " + WindowName(window) + " " + FrameText(frame));
    return view;
}

void ShowHtml(ControlHandle webView, std::string_view html) {
    Record("show-html " + ControlName(webView) + " base=none " + Quoted(html));
}

void AllowWebCertificate(std::string_view host, std::string_view pem) {
    Record("allow-certificate " + Quoted(host) + " " + Quoted(pem));
}

bool FontFamilyExists(std::string_view family) {
    const char* installed = std::getenv("TALVEN_FONT_FAMILIES");
    std::string_view families = installed == nullptr ? "" : installed;
    bool found = false;
    while (!found && !families.empty()) {
        const size_t colon = families.find(':');
        found = families.substr(0, colon) == family;
        families = colon == std::string_view::npos ? "" : families.substr(colon + 1);
    }
    Record("font-family " + Quoted(family) + (found ? " found" : " missing"));
    return found;
}

FontHandle LoadFont(std::string_view family, double points, bool bold) {
    FontHandle font = NewFont();
    char size[32];
    std::snprintf(size, sizeof size, " %gpt", points);
    Record("font " + FontName(font) + " " + Quoted(family) + size + (bold ? " bold" : " regular") +
           " weight=5");
    return font;
}

FontHandle LoadSystemFont(double points) {
    FontHandle font = NewFont();
    char size[32];
    std::snprintf(size, sizeof size, " %gpt", points);
    Record("font " + FontName(font) + " system" + size + " regular");
    return font;
}

void ShowAlert(std::string_view title, std::string_view text) {
    Record("alert stop-icon " + Quoted(title) + " " + Quoted(text) + " buttons=OK");
    Record("alert-dismissed");
}

void ReleaseToolkit() {
    Record("release");
    toolkit.fonts.clear();
}
