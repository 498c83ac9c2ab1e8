/*
 * Keeps the progress window in step with a download and the installation after it.
 * OpenProgressScreen stores the handles in progressScreen, so it has to run before the Show
 * functions, which draw through them. Progress is measured against installer.packageBytes, read
 * anew on each call, and becomes both a text and a bar position.
 */
#include "ui/progress_screen.h"

#include <cmath>
#include <limits>

#include "core/fonts.h"
#include "core/state.h"
#include "ui/format.h"

ProgressScreen progressScreen{};

namespace {

// The stage brings its own leading space: 1.5 and " 설치 완료" give "TALVEN 1.5 설치 완료".
std::string VersionLine(double version, const char* stage) {
    return "TALVEN " + FormatDecimal(version) + stage;
}

}  // namespace

void OpenProgressScreen() {
    progressScreen.window = OpenWindow("TALVEN Installer", 320, 70, WindowButtons::None);
    progressScreen.titleLabel = AddLabel(progressScreen.window, {10, 10, 200, 25}, "TALVEN", TextAlignment::Left, TitleFont);
    progressScreen.progressLabel = AddLabel(progressScreen.window, {210, 10, 100, 25}, "", TextAlignment::Right, ProgressFont);
    progressScreen.progressBar = AddProgressBar(progressScreen.window, {10, 40, 300, 20}, 0, 100);
    installer.phase = Installing;
}

void ShowDownloadTitle(double version) {
    SetLabelText(progressScreen.titleLabel, VersionLine(version, " 다운로드"));
}

void ShowDownloadStarting() {
    SetLabelText(progressScreen.progressLabel, "다운로드 시작");
}

int32_t ProgressPercentage(int64_t receivedBytes, int64_t packageBytes) {
    // Divide first, then multiply: 29 of 100 gives 28, as the progress line always showed.
    const double percentage = static_cast<double>(receivedBytes) / static_cast<double>(packageBytes) * 100;
    // A package size of 0 gives infinity, or NaN when nothing has arrived either, and neither can
    // be cast to an integer.
    if (!std::isfinite(percentage)) return 0;
    // Beyond the 32-bit range the cast would be undefined; such counts show the limit.
    constexpr double limit = std::numeric_limits<int32_t>::max();
    if (percentage >= limit) return std::numeric_limits<int32_t>::max();
    if (percentage <= -limit) return -std::numeric_limits<int32_t>::max();
    // The cast drops the fraction: 999 of 1000 bytes is 99.9 and shows as 99.
    return static_cast<int32_t>(percentage);
}

void ShowProgress(int64_t receivedBytes) {
    const int32_t percentage = ProgressPercentage(receivedBytes, installer.packageBytes);
    SetLabelText(progressScreen.progressLabel,
                 std::to_string(percentage) + "% (" + FormatMegabytes(receivedBytes) + "MB)");
    SetProgressValue(progressScreen.progressBar, percentage);
}

void ShowInstalling(double version) {
    SetLabelText(progressScreen.titleLabel, VersionLine(version, " 설치 중.."));
    // Fills the bar whatever the last progress was; the progress line keeps its last text.
    SetProgressValue(progressScreen.progressBar, 100);
}

void ShowInstalled(double version) {
    SetLabelText(progressScreen.titleLabel, VersionLine(version, " 설치 완료"));
}
