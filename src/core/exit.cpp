#include "core/exit.h"

#include <unistd.h>

#include <cstdio>

#include "core/files.h"
#include "core/state.h"
#include "platform/toolkit.h"

void ExitInstaller() {
    ReleaseToolkit();
    if (!installer.archiveFolder.empty()) RemovePrivateFolder(installer.archiveFolder);
    std::fflush(nullptr);
    // _exit, not exit: a download's worker or a child's waiting thread may still run,
    // and must not meet static objects being destroyed under it.
    _exit(installer.exitCode);
}
