// The few names this backend uses that GNUstep's AppKit lacks, and the few steps that
// differ between the two, so that one source builds with Apple's AppKit and with
// GNUstep's. Everything else is written once, in the names both have.
#pragma once

#import <AppKit/AppKit.h>

#ifdef GNUSTEP

#include "platform/appkit/gnustep_display.h"

// GNUstep has only the older names of these constants.
constexpr NSUInteger NSEventMaskAny = NSAnyEventMask;
constexpr NSUInteger NSEventModifierFlagCommand = NSCommandKeyMask;
constexpr NSUInteger NSEventModifierFlagOption = NSAlternateKeyMask;
constexpr NSAlertStyle NSAlertStyleCritical = NSCriticalAlertStyle;
constexpr NSBezelStyle NSBezelStyleRegularSquare = NSRegularSquareBezelStyle;
constexpr NSButtonType NSButtonTypeMomentaryPushIn = NSMomentaryPushInButton;
constexpr NSEventType NSEventTypeApplicationDefined = NSApplicationDefined;

// GNUstep's applications are regular ones already and have no activation policy.
inline void MakeRegularApplication(NSApplication*) {}

// GNUstep's X backend raises an exception when it cannot open the display, one that
// GCC's Objective-C++ cannot catch: the display is tried first.
inline bool OpenApplicationObject() {
    if (!CanOpenDisplay()) return false;
    [NSApplication sharedApplication];
    return true;
}

#else

// A process started without a bundle (from a terminal) is not regular until it asks.
inline void MakeRegularApplication(NSApplication* application) {
    [application setActivationPolicy:NSApplicationActivationPolicyRegular];
}

// Without a window server (a login over ssh, a session not yet logged in) AppKit ends the
// process when it first needs one: the session is asked first.
inline bool OpenApplicationObject() {
    CFDictionaryRef session = CGSessionCopyCurrentDictionary();
    if (session == nullptr) return false;
    CFRelease(session);
    [NSApplication sharedApplication];
    return true;
}

#endif
