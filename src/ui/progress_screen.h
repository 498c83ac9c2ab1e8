// The progress window: title line, progress line and bar.
#pragma once

#include <cstdint>
#include <string>

#include "platform/toolkit.h"

struct ProgressScreen {
    WindowHandle window;
    ControlHandle titleLabel;     // product word, version and stage
    ControlHandle progressLabel;  // percentage and megabytes
    ControlHandle progressBar;    // 0 to 100
};

extern ProgressScreen progressScreen;

// Opens the window with "TALVEN", an empty progress line and the bar at 0, and sets the
// phase to Installing.
void OpenProgressScreen();
void ShowDownloadTitle(double version);
void ShowDownloadStarting();
// The percentage of installer.packageBytes and the megabytes received, text and bar.
void ShowProgress(int64_t receivedBytes);
void ShowInstalling(double version);
void ShowInstalled(double version);

// received / packageBytes * 100 in doubles, truncated; 0 when not finite (a size of 0);
// not clamped, beyond the 32-bit range the nearest limit.
int32_t ProgressPercentage(int64_t receivedBytes, int64_t packageBytes);
