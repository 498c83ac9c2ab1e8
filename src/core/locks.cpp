#include "core/locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "core/files.h"

namespace {

// How often a lock file that vanished or was replaced while it was being locked is taken
// anew before the lock counts as not made: only a co-writer of the folder renaming or
// unlinking it in a loop keeps it from holding.
constexpr int LockAttempts = 8;

/* True for an entry of this user. */
bool OwnEntry(const struct stat& status) {
    return status.st_uid == geteuid();
}

/* True for what a lock file must be: this user's regular file, mode 0600, one link. A
   file another user can open, or reach by another name, is a lock another user can hold. */
bool PrivateLockFile(const struct stat& status) {
    return S_ISREG(status.st_mode) && OwnEntry(status) && (status.st_mode & 07777) == 0600 && status.st_nlink == 1;
}

/* Puts a fresh private file at path in place of the user's own entry judged there (a
   file of another mode or with another name, a link, a pipe): made under another name
   with O_EXCL and renamed over, so that no one can hold the new file open beforehand.
   Only while path still names what was judged: an entry its holder removed meanwhile
   (no name left, or another file at path, perhaps a lock another run of ours just took)
   is not replaced. True when path is to be taken anew. */
bool ReplaceWithPrivateFile(const std::string& path, const struct stat& judged) {
    struct stat named;
    if (judged.st_nlink == 0 || lstat(path.c_str(), &named) != 0) return true;
    if (!SameIdentity(IdentityOf(named), IdentityOf(judged))) return true;
    std::string fresh = path + "-XXXXXX";
    const int fd = mkostemp(fresh.data(), O_CLOEXEC);  // O_EXCL, mode 0600
    if (fd < 0) return false;
    const bool replaced = fchmod(fd, 0600) == 0 && rename(fresh.c_str(), path.c_str()) == 0;
    close(fd);
    if (!replaced) (void)unlink(fresh.c_str());
    return replaced;
}

/* What lies at path itself, not yet opened: NotOurs for another user's entry or a folder
   (left alone); the user's own entry that is no private lock file is replaced, and
   *takeAgain set. NotMade otherwise (nothing there, a private lock file, or nothing to
   be done): the caller goes on to open it. */
LockOutcome JudgeEntry(const std::string& path, bool* takeAgain) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return LockOutcome::NotMade;
    if (!OwnEntry(status) || S_ISDIR(status.st_mode)) return LockOutcome::NotOurs;
    if (!S_ISREG(status.st_mode)) *takeAgain = ReplaceWithPrivateFile(path, status);
    return LockOutcome::NotMade;
}

/* One attempt: opens, judges and locks the file at path. Held with *descriptor set, or
   the outcome with nothing held; *takeAgain says the path is to be taken anew. */
LockOutcome LockOnce(const std::string& path, int* descriptor, bool* takeAgain) {
    *takeAgain = false;
    // Not even opened when it is not a file of ours: a device or a pipe planted there is
    // left alone, or replaced when it is ours.
    const LockOutcome judged = JudgeEntry(path, takeAgain);
    if (judged == LockOutcome::NotOurs || *takeAgain) return judged;
    // Read-only: a lock needs no more. O_NONBLOCK: a pipe swapped in under the name never
    // holds the open up.
    const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) {
        const LockOutcome after = JudgeEntry(path, takeAgain);
        return after == LockOutcome::NotOurs ? after : LockOutcome::NotMade;
    }
    // Judged through the descriptor before it is locked: a file of ours that others may
    // open or that has another name (one a co-writer of the folder renamed there and
    // holds locked, say) is never waited on but replaced by a private one.
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !OwnEntry(opened)) {
        close(fd);
        return LockOutcome::NotOurs;
    }
    if (!PrivateLockFile(opened)) {
        close(fd);
        *takeAgain = ReplaceWithPrivateFile(path, opened);
        return LockOutcome::NotMade;
    }
    if (!LockOpenFile(fd)) {
        const bool busy = errno == EWOULDBLOCK;
        close(fd);
        return busy ? LockOutcome::HeldByAnother : LockOutcome::NotMade;
    }
    // Its holder removes a lock file while it still holds the lock: a file we opened
    // before that and locked after is no longer the lock at path.
    if (!NamesOpenFile(AT_FDCWD, path.c_str(), fd)) {
        close(fd);
        *takeAgain = true;
        return LockOutcome::NotMade;
    }
    *descriptor = fd;
    return LockOutcome::Held;
}

}  // namespace

std::string InstallFolderLockPathFor(const std::string& folder, uid_t user) {
    return folder + ".TalvenInstaller-" + std::to_string(user) + ".lock";
}

std::string InstallFolderLockPath(const std::string& folder) {
    return InstallFolderLockPathFor(folder, geteuid());
}

LockOutcome TakeLock(const std::string& path, int* descriptor) {
    *descriptor = -1;
    if (path.empty()) return LockOutcome::NotMade;
    LockOutcome outcome = LockOutcome::NotMade;
    bool takeAgain = true;
    for (int attempt = 0; attempt < LockAttempts && takeAgain; ++attempt) outcome = LockOnce(path, descriptor, &takeAgain);
    return outcome;
}

void ReleaseLock(const std::string& path, int descriptor) {
    if (descriptor < 0) return;
    // Unlinked before the lock goes: a run that opened the file meanwhile finds, once it
    // has locked it, that path no longer names it, and takes the lock anew.
    if (NamesOpenFile(AT_FDCWD, path.c_str(), descriptor)) {
        (void)unlink(path.c_str());
    }
    close(descriptor);
}

bool LockOpenFile(int descriptor) {
    int locked;
    do {
        locked = flock(descriptor, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    return locked == 0;
}
