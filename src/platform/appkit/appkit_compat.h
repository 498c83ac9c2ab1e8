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

// GNUstep activates on demand, as macOS did before 14.
inline void ComeToTheFront(NSApplication* application) {
    [application activateIgnoringOtherApps:YES];
}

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

// Brings the program to the front. From macOS 14 activation is cooperative: a demand to
// come first (-activateIgnoringOtherApps:, deprecated there) is only a request, and
// -activate is granted when the active program yields to us (the launcher that started
// the installer does, see the README's macOS section). Before 14, the demand. An SDK
// older than 14 has no -activate to name.
inline void ComeToTheFront(NSApplication* application) {
#if defined(__MAC_OS_X_VERSION_MAX_ALLOWED) && __MAC_OS_X_VERSION_MAX_ALLOWED >= 140000
    if (@available(macOS 14.0, *)) {
        [application activate];
        return;
    }
#endif
    [application activateIgnoringOtherApps:YES];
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
