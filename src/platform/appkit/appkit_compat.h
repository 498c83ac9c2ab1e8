// The few names this backend uses that GNUstep's AppKit lacks, so that one source builds
// with Apple's AppKit and with GNUstep's. Everything else is written once, in the names
// both have.
#pragma once

#import <AppKit/AppKit.h>

#ifdef GNUSTEP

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

#else

// A process started without a bundle (from a terminal) is not regular until it asks.
inline void MakeRegularApplication(NSApplication* application) {
    [application setActivationPolicy:NSApplicationActivationPolicyRegular];
}

#endif
