// AppKit backend of platform/toolkit.h, for macOS and, through GNUstep, for Linux. It
// implements every function there:
//   appkit_application.mm     PrepareToolkit, ReleaseToolkit, BeginUserActivity, the menu
//   appkit_events.mm          ReadToolkitEvent, WaitInEventLoop
//   ../wake_up.cpp            WakeEventLoop
//   ../window_events.cpp      LastEventSource, and the queue of window events
//   ../display_clock.cpp      ToolkitMicroseconds, PauseInEventLoopUntil
//   appkit_windows.mm         OpenWindow, CloseWindow, AddLabel, SetLabelText, AddPushButton,
//                             SetControlEnabled, AddProgressBar, SetProgressValue
//   appkit_webview_macos.mm   AddWebView, ShowHtml, AllowWebCertificate (WebKit; macOS only)
//   appkit_webview_gnustep.mm the same for GNUstep, which has no web engine: the page's text
//   appkit_fonts.mm           FontFamilyExists, LoadFont, LoadSystemFont
//   appkit_alert.mm           ShowAlert
// Memory is managed by hand (retain/release, NSAutoreleasePool objects): GCC's
// Objective-C has no automatic reference counting and no @autoreleasepool.
// This header holds what those files share; nothing outside this folder includes it.
#pragma once

#include <memory>
#include <string_view>
#include <vector>

#include "platform/appkit/appkit_compat.h"
#include "platform/toolkit.h"
#include "platform/window_events.h"

struct PlatformControl {
    NSView* view;             // the label, button, progress bar or web view; the window's content owns it
    double minimum = 0;       // progress bar range
    double maximum = 0;
};

struct PlatformWindow {
    NSWindow* window;         // retained here until CloseWindow
    id delegate;              // the window's delegate, also its buttons' target; retained here
    WindowButtons buttons;
    std::vector<std::unique_ptr<PlatformControl>> controls;
};

struct PlatformFont {
    NSFont* font;             // retained here until ReleaseFonts
};

// An autorelease pool for the length of a scope: every entry point that makes objects
// makes one, so nothing piles up in the process-wide pool.
class ScopedPool {
public:
    ScopedPool() : pool([[NSAutoreleasePool alloc] init]) {}
    ~ScopedPool() { [pool drain]; }
    ScopedPool(const ScopedPool&) = delete;
    ScopedPool& operator=(const ScopedPool&) = delete;

private:
    NSAutoreleasePool* pool;
};

// The text as an autoreleased NSString; text that is not UTF-8 gives the empty string.
NSString* ToNSString(std::string_view text);

// The window that is key now (or was last), nullptr when no window is open.
WindowHandle KeyWindow();
// Draws what has changed in every open window.
void DisplayOpenWindows();

// Adds view to the window's content at the frame (content points from the top-left
// corner) and records it in the window; the window takes over the caller's reference to
// view and owns the control.
ControlHandle PlaceControl(WindowHandle window, Frame frame, NSView* view);

// Releases what each part of the backend holds; after them the toolkit is not used again.
void ReleaseFonts();
void ReleaseWebViews();
