// Windows of exact content size, and the controls placed at exact points in them.
#include <algorithm>
#include <cmath>

#include "platform/appkit/appkit_backend.h"

// The content view: origin at the top-left corner, y growing downward, as the frames are given.
@interface TalvenContentView : NSView
@end

@implementation TalvenContentView
- (BOOL)isFlipped {
    return YES;
}
@end

// Reports what happens to one window and its controls as window events; a close never closes.
@interface TalvenWindowDelegate : NSObject <NSWindowDelegate> {
    WindowHandle handle;
}
- (id)initWithHandle:(WindowHandle)window;
- (void)windowChanged:(NSNotification*)notification;
- (void)controlUsed:(id)sender;
@end

@implementation TalvenWindowDelegate

- (id)initWithHandle:(WindowHandle)window {
    self = [super init];
    if (self != nil) handle = window;
    return self;
}

/* The close button's click is a CloseRequest; on a window without one (the window
   server's or a window manager's attempt) it is only another window event. */
- (BOOL)windowShouldClose:(id)sender {
    (void)sender;
    QueueWindowEvent(handle->buttons == WindowButtons::CloseOnly ? EventKind::CloseRequest
                                                                  : EventKind::OtherWindowEvent,
                     nullptr);
    return NO;
}

/* Activation, deactivation, move, resize: reported, then handled as usual. */
- (void)windowChanged:(NSNotification*)notification {
    (void)notification;
    QueueWindowEvent(EventKind::OtherWindowEvent, nullptr);
}

/* A press of a push button of the window: a control event whose source is the button. */
- (void)controlUsed:(id)sender {
    for (const auto& control : handle->controls) {
        if (control->view == sender) QueueWindowEvent(EventKind::ControlEvent, control.get());
    }
}

@end

namespace {

std::vector<WindowHandle> openWindows;  // in the order they were opened

/* Has the window's delegate hear of the changes that are other window events. */
void ObserveWindowChanges(WindowHandle handle) {
    NSString* const changes[] = {NSWindowDidBecomeKeyNotification, NSWindowDidResignKeyNotification,
                                 NSWindowDidMoveNotification, NSWindowDidResizeNotification};
    for (NSString* change : changes) {
        [[NSNotificationCenter defaultCenter] addObserver:handle->delegate selector:@selector(windowChanged:)
                                                     name:change object:handle->window];
    }
}

/* The frame's rectangle; a negative size is empty. */
NSRect ContentRect(Frame frame) {
    return NSMakeRect(frame.left, frame.top, std::max(frame.width, 0), std::max(frame.height, 0));
}

/* Puts the whole frame, title bar included, in the middle of the screen. */
void CentreOnScreen(NSWindow* window) {
    NSScreen* screen = [window screen] != nil ? [window screen] : [NSScreen mainScreen];
    if (screen == nil) return;
    const NSRect area = [screen frame];
    const NSRect frame = [window frame];
    [window setFrameOrigin:NSMakePoint(std::floor(NSMinX(area) + (NSWidth(area) - NSWidth(frame)) / 2),
                                       std::floor(NSMinY(area) + (NSHeight(area) - NSHeight(frame)) / 2))];
}

}  // namespace

WindowHandle OpenWindow(std::string_view title, int contentWidth, int contentHeight, WindowButtons buttons) {
    ScopedPool pool;
    NSUInteger style = NSWindowStyleMaskTitled;
    if (buttons == WindowButtons::CloseOnly) style |= NSWindowStyleMaskClosable;
    const NSRect content = NSMakeRect(0, 0, std::max(contentWidth, 1), std::max(contentHeight, 1));
    NSWindow* window = [[NSWindow alloc] initWithContentRect:content styleMask:style backing:NSBackingStoreBuffered
                                                       defer:NO];
    auto* handle = new PlatformWindow{window, nil, buttons, {}};
    handle->delegate = [[TalvenWindowDelegate alloc] initWithHandle:handle];
    // The window is released by CloseWindow, never by a close of its own.
    [window setReleasedWhenClosed:NO];
    [window setTitle:ToNSString(title)];
    NSView* view = [[TalvenContentView alloc] initWithFrame:content];
    [window setContentView:view];
    [view release];
    [window setDelegate:handle->delegate];
    // The controls come after the window is shown: Tab (with Full Keyboard Access, every
    // control) reaches them only if the key view loop is computed again as they come.
    [window setAutorecalculatesKeyViewLoop:YES];
    CentreOnScreen(window);
    openWindows.push_back(handle);
    [window makeKeyAndOrderFront:nil];
    ComeToTheFront(NSApp);
    // The placement and the showing are the window's first events, and the flow reads
    // them. AppKit reports them only when it lets the window become key, which for an
    // application not yet active it may do late or never: they are queued here, the
    // same on every AppKit, and the window's changes are heard from now on.
    QueueWindowEvent(EventKind::OtherWindowEvent, nullptr);
    QueueWindowEvent(EventKind::OtherWindowEvent, nullptr);
    ObserveWindowChanges(handle);
    return handle;
}

void CloseWindow(WindowHandle window) {
    if (window == nullptr) return;
    ScopedPool pool;
    std::vector<ControlHandle> controls;
    for (const auto& control : window->controls) controls.push_back(control.get());
    ForgetControlEvents(controls);
    std::erase(openWindows, window);
    // No delegate or target may see the handle once it is gone.
    [window->window setDelegate:nil];
    [[NSNotificationCenter defaultCenter] removeObserver:window->delegate];
    for (const auto& control : window->controls) {
        if ([control->view isKindOfClass:[NSControl class]]) [static_cast<NSControl*>(control->view) setTarget:nil];
    }
    [window->window orderOut:nil];
    [window->window close];
    [window->window release];
    [window->delegate release];
    delete window;
    if (!openWindows.empty()) [openWindows.back()->window makeKeyAndOrderFront:nil];
}

WindowHandle KeyWindow() {
    NSWindow* key = [NSApp keyWindow];
    for (WindowHandle window : openWindows) {
        if (window->window == key) return window;
    }
    return openWindows.empty() ? nullptr : openWindows.back();
}

void DisplayOpenWindows() {
    for (WindowHandle window : openWindows) [window->window displayIfNeeded];
}

ControlHandle PlaceControl(WindowHandle window, Frame frame, NSView* view) {
    [view setFrame:ContentRect(frame)];
    [[window->window contentView] addSubview:view];
    [view release];
    // GNUstep does not recompute the loop by itself as controls come (AppKit does): asked
    // on both, so that Tab reaches every control, the consent button included.
    [window->window recalculateKeyViewLoop];
    window->controls.push_back(std::make_unique<PlatformControl>(PlatformControl{view}));
    return window->controls.back().get();
}

ControlHandle AddLabel(WindowHandle window, Frame frame, std::string_view text, TextAlignment alignment, FontHandle font) {
    if (window == nullptr) return nullptr;
    ScopedPool pool;
    NSTextField* label = [[NSTextField alloc] initWithFrame:ContentRect(frame)];
    [label setStringValue:ToNSString(text)];
    [label setEditable:NO];
    [label setSelectable:NO];
    [label setBezeled:NO];
    [label setBordered:NO];
    [label setDrawsBackground:NO];
    [label setAlignment:alignment == TextAlignment::Right ? NSTextAlignmentRight : NSTextAlignmentLeft];
    if (font != nullptr) [label setFont:font->font];
    // A long text is cut at the frame; the label never grows.
    [[label cell] setLineBreakMode:NSLineBreakByClipping];
#ifdef __APPLE__
    // VoiceOver reads a text that cannot be edited as static text, its value the label's
    // text; said outright where the system has the call (10.10 and later).
    if ([label respondsToSelector:@selector(setAccessibilityRole:)]) {
        [label setAccessibilityRole:NSAccessibilityStaticTextRole];
    }
#endif
    return PlaceControl(window, frame, label);
}

void SetLabelText(ControlHandle label, std::string_view text) {
    if (label == nullptr) return;
    ScopedPool pool;
    if (![label->view isKindOfClass:[NSTextField class]]) return;
    NSTextField* field = static_cast<NSTextField*>(label->view);
    NSString* value = ToNSString(text);
    // The flow rewrites the progress line every 10 ms: a screen reader hears of a change only.
    if ([[field stringValue] isEqualToString:value]) return;
    [field setStringValue:value];
    NSAccessibilityPostNotification(field, NSAccessibilityValueChangedNotification);
}

ControlHandle AddPushButton(WindowHandle window, Frame frame, std::string_view caption) {
    if (window == nullptr) return nullptr;
    ScopedPool pool;
    NSButton* button = [[NSButton alloc] initWithFrame:ContentRect(frame)];
    [button setButtonType:NSButtonTypeMomentaryPushIn];
    // Taller than the standard push button: the square bezel, as AppKit draws such buttons.
    [button setBezelStyle:NSBezelStyleRegularSquare];
    [button setBordered:YES];
    [button setTitle:ToNSString(caption)];
    [button setKeyEquivalent:@""];
    [button setTarget:window->delegate];
    [button setAction:@selector(controlUsed:)];
    return PlaceControl(window, frame, button);
}

void SetControlEnabled(ControlHandle control, bool enabled) {
    if (control == nullptr) return;
    ScopedPool pool;
    if (![control->view isKindOfClass:[NSControl class]]) return;
    [static_cast<NSControl*>(control->view) setEnabled:enabled ? YES : NO];
}

ControlHandle AddProgressBar(WindowHandle window, Frame frame, double minimum, double maximum) {
    if (window == nullptr) return nullptr;
    ScopedPool pool;
    NSProgressIndicator* bar = [[NSProgressIndicator alloc] initWithFrame:ContentRect(frame)];
    [bar setIndeterminate:NO];
    [bar setMinValue:minimum];
    [bar setMaxValue:maximum];
    [bar setDoubleValue:minimum];
#ifdef __APPLE__
    // A progress indicator whose value (the bar's) VoiceOver speaks as a percentage.
    if ([bar respondsToSelector:@selector(setAccessibilityRole:)]) {
        [bar setAccessibilityRole:NSAccessibilityProgressIndicatorRole];
    }
#endif
    ControlHandle control = PlaceControl(window, frame, bar);
    control->minimum = minimum;
    control->maximum = maximum;
    return control;
}

void SetProgressValue(ControlHandle bar, double value) {
    if (bar == nullptr) return;
    // Called up to a hundred times a second while a download runs: what AppKit
    // autoreleases in redrawing goes with each call.
    ScopedPool pool;
    if (![bar->view isKindOfClass:[NSProgressIndicator class]]) return;
    // A value that is not a number draws an empty bar; others are held to the range.
    const double drawn = std::isnan(value) ? bar->minimum : std::clamp(value, bar->minimum, std::max(bar->minimum, bar->maximum));
    NSProgressIndicator* indicator = static_cast<NSProgressIndicator*>(bar->view);
    // Set, and told to a screen reader, only when it changes, as a label's text is.
    if ([indicator doubleValue] == drawn) return;
    [indicator setDoubleValue:drawn];
    NSAccessibilityPostNotification(indicator, NSAccessibilityValueChangedNotification);
}
