// The two fonts of the progress window, created once by start-up.
#pragma once

#include "platform/toolkit.h"

extern FontHandle TitleFont;     // interface family, 12 pt, bold; or the system font
extern FontHandle ProgressFont;  // interface family, 12 pt, regular; or the system font

// Loads TitleFont, then ProgressFont. Without the interface family installed, both are
// the regular system font of the same size.
void LoadScreenFonts();
