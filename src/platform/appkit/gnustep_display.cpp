// GNUstep only: whether its X backend will find a display. Kept apart from the
// Objective-C++ files: Xlib's macros (None, Bool, Status) clash with the names there.
#include <X11/Xlib.h>

#include "platform/appkit/gnustep_display.h"

bool CanOpenDisplay() {
    // The display GNUstep's backend opens: $DISPLAY.
    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return false;
    XCloseDisplay(display);
    return true;
}
