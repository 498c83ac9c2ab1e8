#include "platform/no_display.h"

#include <unistd.h>

#include <cstdio>

void EndWithoutDisplay() {
    std::fputs("TALVEN Installer: cannot open a display; the installer needs a graphical desktop session.\n",
               stderr);
    std::fflush(nullptr);
    // No exit handlers: the toolkit may be half started.
    _exit(0);
}
