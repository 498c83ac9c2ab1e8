#include "app/one_installer.h"

#include "core/events.h"
#include "core/exit.h"
#include "core/files.h"
#include "core/locks.h"
#include "core/own_folder.h"
#include "core/run_log.h"
#include "core/settings.h"
#include "core/state.h"
#include "install/installation_note.h"
#include "install/staging.h"
#include "platform/places.h"

namespace {

/* Why a lock is not held, for the run log. */
const char* NotHeldReason(LockOutcome outcome) {
    switch (outcome) {
        case LockOutcome::Held: break;
        case LockOutcome::HeldByAnother: return "is held by another installer";
        case LockOutcome::NotOurs: return "is another user's entry or a folder, left alone";
        case LockOutcome::NotMade: return "cannot be made";
    }
    return "is held";
}

/* Takes the lock at path into *descriptor; another installer holding it ends the run. */
void TakeLockOrEnd(const std::string& path, const char* what, int* descriptor) {
    const LockOutcome outcome = TakeLock(path, descriptor);
    if (outcome == LockOutcome::Held) return;
    LogEvent("start: %s lock %s %s%s", what, LogQuoted(path).c_str(), NotHeldReason(outcome),
             outcome == LockOutcome::HeldByAnother ? "" : ", going on without it");
    if (outcome != LockOutcome::HeldByAnother) return;
    ShowErrorBox(ErrorTitle, "TALVEN 설치 프로그램이 이미 실행 중입니다.");
    ExitInstaller();
}

/* Recovers folder while its lock (lock, -1 when not held) is held, clearing the note
   that names it once nothing is left there. Without the lock another run of this user
   may be at work there: the folder is left as it is. */
void RecoverFolder(const std::string& folder, int lock) {
    if (lock < 0) {
        LogEvent("start: no recovery in %s without its lock", LogQuoted(folder).c_str());
        return;
    }
    if (RecoverInterruptedInstallation(folder)) ClearInstallationNote(folder);
}

}  // namespace

void TakeInstallerLocks() {
    // Without a state folder fit to use (said on standard error) the run goes on without
    // the per-user lock, as when it cannot be made: the install folder's lock still keeps
    // a second installer out of the folder, and nothing it guards (the private archive
    // folders of earlier runs) is touched without it.
    const std::string stateFolder = UsableStateFolder();
    TakeLockOrEnd(StateFilePath(stateFolder, UserLockName), "user", &installer.userLock);
    TakeLockOrEnd(InstallFolderLockPath(installer.installFolder), "install folder", &installer.installFolderLock);
}

void RecoverEarlierInstallations() {
    const std::string noted = NotedInstallation();
    if (!noted.empty() && noted != installer.installFolder) {
        const std::string path = InstallFolderLockPath(noted);
        int lock = -1;
        const LockOutcome outcome = TakeLock(path, &lock);
        if (outcome == LockOutcome::Held) {
            LogEvent("start: recovering the installation noted in %s", LogQuoted(noted).c_str());
        } else {
            LogEvent("start: install folder lock %s %s", LogQuoted(path).c_str(), NotHeldReason(outcome));
        }
        RecoverFolder(noted, lock);
        ReleaseLock(path, lock);
    }
    RecoverFolder(installer.installFolder, installer.installFolderLock);
    // Under the per-user lock no other run of this user is downloading into one.
    if (installer.userLock >= 0) RemoveStalePrivateFolders(TempFolder);
}
