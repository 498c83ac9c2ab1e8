// A small program on the GTK backend alone, driven by commands on standard input (one a
// line), that prints every event it reads and the outcome of every command on standard
// output, one line each. The GUI tests drive it under Xvfb.
//
//   terms                 the terms-like window: web view, disabled button, label
//   progress              the progress-like window: two labels with fonts, a bar at 50
//   enable | disable      the terms button
//   label TEXT            the terms label's new text
//   value NUMBER          the progress bar's new value
//   alert TITLE|TEXT      the modal alert; "ok alert" once OK was pressed
//   links                 the terms-like window's web view shows a page of links, whose
//                         script follows links and changes address on its own at once
//   close-terms           closes the terms-like window
//   poll COUNT            COUNT reads that do not wait, 10 ms apart, each printed "poll KIND"
//   busy MS               prints "busy", then for MS milliseconds reads nothing and waits in
//                         the event loop, as the flow does during a transfer
//   wait MS SOURCE AFTER  waits in the event loop for at most MS milliseconds while a thread,
//                         AFTER milliseconds in, makes a pipe readable (SOURCE pipe), calls
//                         WakeEventLoop (wake) or does nothing (none); prints "waited END"
//   sync                  handles every X event already sent to the program
//   fonts                 which font families exist
//   quit                  releases the toolkit and ends with status 0
// Events print as "event KIND", a control event as "event ControlEvent source=button|other".
#include <gtk/gtk.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include "platform/places.h"
#include "platform/toolkit.h"

namespace {

WindowHandle termsWindow = nullptr;
ControlHandle termsButton = nullptr;
ControlHandle termsLabel = nullptr;
ControlHandle termsView = nullptr;
ControlHandle progressBar = nullptr;

constexpr char termsHtml[] =
    "<html><head><meta charset='utf-8'></head>"
    "<body style='background:#fff;font-family:sans-serif'>"
    "<h2>TALVEN 이용약관</h2><p>제1조 (목적) 이 약관은 회사가 제공하는 서비스의 이용 조건을 정합니다.</p>"
    "<p><a id='link' href='https://talven.invalid/elsewhere' "
    "style='display:block;width:700px;height:200px;background:#ddf'>다른 페이지로 가는 링크</a></p>"
    "</body></html>";

// Four links of 700 x 100 points, from the top: mailto:, file:, a custom scheme, https:.
// The script follows the https: and the custom link and changes the address to the custom
// scheme and to a file itself, without any click.
constexpr char linksHtml[] =
    "<html><head><meta charset='utf-8'><style>"
    "body{margin:0} a{display:block;width:700px;height:100px;margin:0 0 10px 0;background:#ddf}</style></head>"
    "<body>"
    "<a id='mail' href='mailto:someone@talven.invalid'>mail</a>"
    "<a id='file' href='file:///etc/hostname'>file</a>"
    "<a id='custom' href='talven-test:clicked'>custom</a>"
    "<a id='web' href='https://talven.invalid/clicked'>web</a>"
    "<script>"
    "document.getElementById('web').click();"
    "document.getElementById('custom').click();"
    "setTimeout(function(){ window.location.href = 'talven-test:script'; }, 50);"
    "setTimeout(function(){ window.location.href = 'file:///etc/hostname'; }, 100);"
    "setTimeout(function(){ window.open('https://talven.invalid/script-window'); }, 150);"
    "</script></body></html>";

const char* KindName(EventKind kind) {
    switch (kind) {
        case EventKind::NoEvent: return "NoEvent";
        case EventKind::CloseRequest: return "CloseRequest";
        case EventKind::ControlEvent: return "ControlEvent";
        case EventKind::MenuCommand: return "MenuCommand";
        case EventKind::OtherWindowEvent: return "OtherWindowEvent";
        case EventKind::SystemEventOnly: return "SystemEventOnly";
    }
    return "Unknown";
}

void PrintEvent(const char* prefix, EventKind kind) {
    if (kind == EventKind::ControlEvent) {
        std::printf("%s ControlEvent source=%s\n", prefix, LastEventSource() == termsButton ? "button" : "other");
    } else {
        std::printf("%s %s\n", prefix, KindName(kind));
    }
}

void OpenTerms() {
    termsWindow = OpenWindow("TALVEN 이용약관", 740, 480, WindowButtons::CloseOnly);
    ControlHandle view = AddWebView(termsWindow, {0, 0, 740, 440});
    termsView = view;
    termsButton = AddPushButton(termsWindow, {595, 445, 140, 30}, "동의 및 설치");
    termsLabel = AddLabel(termsWindow, {10, 450, 200, 20}, "약관 로딩 중...", TextAlignment::Left, nullptr);
    SetControlEnabled(termsButton, false);
    ShowHtml(view, termsHtml);
}

void OpenProgress() {
    const bool nanum = FontFamilyExists("NanumGothic");
    FontHandle title = nanum ? LoadFont("NanumGothic", 12, true) : LoadSystemFont(12);
    FontHandle progress = nanum ? LoadFont("NanumGothic", 12, false) : LoadSystemFont(12);
    WindowHandle window = OpenWindow("TALVEN Installer", 320, 70, WindowButtons::None);
    AddLabel(window, {10, 10, 200, 25}, "TALVEN 1.5 다운로드", TextAlignment::Left, title);
    AddLabel(window, {210, 10, 100, 25}, "50% (50MB)", TextAlignment::Right, progress);
    progressBar = AddProgressBar(window, {10, 40, 300, 20}, 0, 100);
    SetProgressValue(progressBar, 50);
}

const char* WaitEndName(WaitEnd end) {
    switch (end) {
        case WaitEnd::Readable: return "Readable";
        case WaitEnd::Woken: return "Woken";
        case WaitEnd::Deadline: return "Deadline";
    }
    return "Unknown";
}

/* The wait command: "MS SOURCE AFTER". The pipe is the wait's own, closed after it. */
WaitEnd TimedWait(const std::string& argument) {
    int milliseconds = 0;
    int after = 0;
    char source[16] = "";
    std::sscanf(argument.c_str(), "%d %15s %d", &milliseconds, source, &after);
    int ends[2];
    if (pipe(ends) != 0) return WaitEnd::Deadline;
    const std::string what = source;
    std::thread maker([&what, after, writer = ends[1]] {
        std::this_thread::sleep_for(std::chrono::milliseconds(after));
        if (what == "pipe") (void)!write(writer, "x", 1);
        if (what == "wake") WakeEventLoop();
    });
    const WaitEnd end = WaitInEventLoop(milliseconds, ends[0]);
    maker.join();
    close(ends[0]);
    close(ends[1]);
    return end;
}

/* Makes the X server hand over every event it made for us so far, and handles them. */
void SyncWithServer() {
    gdk_display_sync(gdk_display_get_default());
    while (gtk_events_pending()) PrintEvent("event", ReadToolkitEvent(false));
}

void RunCommand(const std::string& line) {
    const size_t space = line.find(' ');
    const std::string command = line.substr(0, space);
    const std::string argument = space == std::string::npos ? "" : line.substr(space + 1);
    if (command == "terms") {
        OpenTerms();
    } else if (command == "progress") {
        OpenProgress();
    } else if (command == "enable" || command == "disable") {
        SetControlEnabled(termsButton, command == "enable");
    } else if (command == "label") {
        SetLabelText(termsLabel, argument);
    } else if (command == "value") {
        SetProgressValue(progressBar, std::strtod(argument.c_str(), nullptr));
    } else if (command == "alert") {
        const size_t bar = argument.find('|');
        ShowAlert(argument.substr(0, bar), bar == std::string::npos ? "" : argument.substr(bar + 1));
    } else if (command == "links") {
        ShowHtml(termsView, linksHtml);
    } else if (command == "close-terms") {
        CloseWindow(termsWindow);
        termsWindow = nullptr;
        termsButton = termsLabel = termsView = nullptr;
    } else if (command == "poll") {
        for (long i = std::strtol(argument.c_str(), nullptr, 10); i > 0; --i) {
            PrintEvent("poll", ReadToolkitEvent(false));
            g_usleep(10000);
        }
    } else if (command == "busy") {
        std::printf("busy\n");
        const gint64 end = g_get_monotonic_time() + std::strtol(argument.c_str(), nullptr, 10) * 1000;
        for (gint64 now = g_get_monotonic_time(); now < end; now = g_get_monotonic_time()) {
            WaitInEventLoop(static_cast<int>((end - now + 999) / 1000), -1);
        }
    } else if (command == "wait") {
        std::printf("waited %s\n", WaitEndName(TimedWait(argument)));
    } else if (command == "sync") {
        SyncWithServer();
    } else if (command == "fonts") {
        std::printf("fonts NanumGothic=%d nanumgothic=%d Apple SD Gothic Neo=%d\n", FontFamilyExists("NanumGothic"),
                    FontFamilyExists("nanumgothic"), FontFamilyExists("Apple SD Gothic Neo"));
    } else if (command == "quit") {
        ReleaseToolkit();
        std::printf("ok quit\n");
        std::fflush(nullptr);
        _exit(0);
    } else {
        std::printf("unknown %s\n", command.c_str());
        return;
    }
    std::printf("ok %s\n", command.c_str());
}

/* A command line arrived: run it. The end of input ends the probe. */
gboolean OnInput(GIOChannel* channel, GIOCondition, gpointer) {
    gchar* text = nullptr;
    gsize length = 0;
    const GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
    if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) _exit(0);
    if (text != nullptr) {
        std::string line(text, length);
        while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
        if (!line.empty()) RunCommand(line);
    }
    g_free(text);
    return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
    setvbuf(stdout, nullptr, _IOLBF, 0);
    PrepareToolkit(&argc, &argv);
    std::printf("ready executable=%s\n", ExecutablePath().c_str());
    GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
    g_io_add_watch(input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP), OnInput, nullptr);
    for (;;) PrintEvent("event", ReadToolkitEvent(true));
}
