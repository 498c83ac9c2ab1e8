// GNUstep only: the display check the AppKit backend makes before its first use of the
// window server (see appkit_compat.h).
#pragma once

// True when an X display can be opened now; false when none can, and then GNUstep's
// backend could not open one either.
bool CanOpenDisplay();
