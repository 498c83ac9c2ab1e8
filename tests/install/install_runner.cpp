// Runs the installation alone, with the scripted toolkit:
//   install_runner INSTALL_FOLDER VERSION ARCHIVE
// Prints "start <monotonic milliseconds>" on standard output first, so that a test can
// place the transcript's times (counted from a moment just before) on the system clock.
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "core/state.h"
#include "install/install_package.h"
#include "platform/toolkit.h"
#include "ui/progress_screen.h"

int main(int argc, char** argv) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    std::printf("start %.3f\n", now.tv_sec * 1000.0 + now.tv_nsec / 1e6);
    std::fflush(stdout);
    PrepareToolkit(&argc, &argv);
    if (argc != 4) return 64;
    installer.installFolder = argv[1];
    installer.latestVersion = std::strtod(argv[2], nullptr);
    OpenProgressScreen();
    TrustedArchive(argv[3], &installer.archiveIdentity);  // as the flow does before it installs
    InstallPackage(argv[3]);
}
