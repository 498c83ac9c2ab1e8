#include "core/exit.h"

#include <unistd.h>

#include <cstdio>

#include "core/files.h"
#include "core/locks.h"
#include "core/run_log.h"
#include "core/state.h"
#include "platform/processes.h"
#include "platform/toolkit.h"

namespace {

/* The phase the run ended in, as the end line names it. */
const char* PhaseName(FlowPhase phase) {
    switch (phase) {
        case TermsPending: return "terms pending";
        case AwaitingConsent: return "awaiting consent";
        case Installing: return "installing";
    }
    return "unknown";
}

}  // namespace

void ExitInstaller() {
    LogEvent("end: phase %s, exit status %d%s", PhaseName(installer.phase), static_cast<int>(installer.exitCode),
             EndRequested() ? ", asked to end by a signal" : "");
    ReleaseToolkit();
    if (!installer.archiveFolder.empty()) RemovePrivateFolder(installer.archiveFolder);
    // Nothing of ours stays in the player's install folder but the launcher.
    ReleaseLock(InstallFolderLockPath(installer.installFolder), installer.installFolderLock);
    std::fflush(nullptr);
    // _exit, not exit: a download's worker or a child's waiting thread may still run,
    // and must not meet static objects being destroyed under it.
    _exit(installer.exitCode);
}
