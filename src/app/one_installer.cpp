#include "app/one_installer.h"

#include <unistd.h>

#include "core/events.h"
#include "core/exit.h"
#include "core/files.h"
#include "core/locks.h"
#include "core/run_log.h"
#include "core/settings.h"
#include "core/state.h"
#include "install/installation_note.h"
#include "install/staging.h"
#include "platform/system.h"

namespace {

/* Takes the lock at path into *descriptor; another installer holding it ends the run. */
void TakeLockOrEnd(const std::string& path, const char* what, int* descriptor) {
    switch (TakeLock(path, descriptor)) {
        case LockOutcome::Held: return;
        case LockOutcome::NotMade:
            LogEvent("start: %s lock %s cannot be made, going on without it", what, LogQuoted(path).c_str());
            return;
        case LockOutcome::HeldByAnother:
            LogEvent("start: %s lock %s is held by another installer", what, LogQuoted(path).c_str());
            ShowErrorBox(ErrorTitle, "TALVEN 설치 프로그램이 이미 실행 중입니다.");
            ExitInstaller();
    }
}

/* Recovers folder, clearing the note that names it once nothing is left there. */
void RecoverFolder(const std::string& folder) {
    if (RecoverInterruptedInstallation(folder)) ClearInstallationNote(folder);
}

}  // namespace

void TakeInstallerLocks() {
    const std::string stateFolder = StateFolder();
    if (!stateFolder.empty()) MakeParentFolders(stateFolder);
    TakeLockOrEnd(stateFolder.empty() ? std::string() : stateFolder + UserLockName, "user", &installer.userLock);
    TakeLockOrEnd(installer.installFolder + InstallFolderLockName, "install folder", &installer.installFolderLock);
}

void RecoverEarlierInstallations() {
    const std::string noted = NotedInstallation();
    if (!noted.empty() && noted != installer.installFolder) {
        int lock = -1;
        const LockOutcome outcome = TakeLock(noted + InstallFolderLockName, &lock);
        if (outcome != LockOutcome::HeldByAnother) {
            LogEvent("start: recovering the installation noted in %s", LogQuoted(noted).c_str());
            RecoverFolder(noted);
        }
        if (lock >= 0) close(lock);
    }
    RecoverFolder(installer.installFolder);
    // Under the per-user lock no other run of this user is downloading into one.
    if (installer.userLock >= 0) RemoveStalePrivateFolders(TempFolder);
}
