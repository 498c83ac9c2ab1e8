// The modal alert: critical style, headline, body text, one OK button.
#include "platform/appkit/appkit_backend.h"

void ShowAlert(std::string_view title, std::string_view text) {
    ScopedPool pool;
    const WindowHandle former = KeyWindow();
    NSAlert* alert = [[NSAlert alloc] init];
    [alert setAlertStyle:NSAlertStyleCritical];
    [alert setMessageText:ToNSString(title)];
    [alert setInformativeText:ToNSString(text)];
    [alert setShowsHelp:NO];
    // No button added: the alert's single button is the system's own OK.
    [alert runModal];
    [alert release];
    if (former != nullptr && former == KeyWindow()) [former->window makeKeyAndOrderFront:nil];
}
