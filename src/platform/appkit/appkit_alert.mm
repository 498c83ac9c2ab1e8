// The modal alert: critical style, headline, body text, one OK button.
#include "platform/appkit/appkit_backend.h"
#include "platform/processes.h"

// Ends the alert's modal loop once the run is asked to end. A signal's handler cannot
// tell the run loop safely, so a timer looks every quarter second, as a waiting read does.
@interface TalvenAlertEndWatch : NSObject
- (void)lookForEnd:(NSTimer*)timer;
@end

@implementation TalvenAlertEndWatch

- (void)lookForEnd:(NSTimer*)timer {
    (void)timer;
    if (!EndRequested()) return;
    // abortModal is Apple's way from a timer, but GNUstep's loop does not end on it;
    // stopModal ends both once an event arrives, and this one does.
    [NSApp stopModal];
    [NSApp postEvent:[NSEvent otherEventWithType:NSEventTypeApplicationDefined location:NSMakePoint(0, 0)
                                   modifierFlags:0 timestamp:0 windowNumber:0 context:nil
                                         subtype:0 data1:0 data2:0]
             atStart:NO];
}

@end

void ShowAlert(std::string_view title, std::string_view text) {
    ScopedPool pool;
    const WindowHandle former = KeyWindow();
    NSAlert* alert = [[NSAlert alloc] init];
    [alert setAlertStyle:NSAlertStyleCritical];
    [alert setMessageText:ToNSString(title)];
    [alert setInformativeText:ToNSString(text)];
    [alert setShowsHelp:NO];
    TalvenAlertEndWatch* endWatch = [[TalvenAlertEndWatch alloc] init];
    NSTimer* timer = [NSTimer timerWithTimeInterval:0.25 target:endWatch selector:@selector(lookForEnd:)
                                           userInfo:nil repeats:YES];
    [[NSRunLoop currentRunLoop] addTimer:timer forMode:NSModalPanelRunLoopMode];
    // No button added: the alert's single button is the system's own OK.
    [alert runModal];
    [timer invalidate];
    [endWatch release];
    // After OK it has gone already; after an end request it is still on the screen.
    [[alert window] orderOut:nil];
    [alert release];
    if (former != nullptr && former == KeyWindow()) [former->window makeKeyAndOrderFront:nil];
}
