#include "core/locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

namespace {

// How often a lock file that vanished or was replaced while it was being locked is taken
// anew before the lock counts as not made: only a co-writer of the folder renaming or
// unlinking it in a loop keeps it from holding.
constexpr int LockAttempts = 8;

/* True for a regular file of this user. */
bool OwnFile(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_uid == geteuid();
}

bool SameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino;
}

/* NotOurs when something other than a file of ours lies at path itself, else NotMade:
   why an open or a check failed. */
LockOutcome WhyNotTaken(const std::string& path) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && !OwnFile(status) ? LockOutcome::NotOurs : LockOutcome::NotMade;
}

/* One attempt: opens and locks the file at path. Held with *descriptor set, or the
   outcome with nothing held; *takeAgain says the path is to be taken anew. */
LockOutcome LockOnce(const std::string& path, int* descriptor, bool* takeAgain) {
    *takeAgain = false;
    // Not even opened when it is not ours: a device or a pipe planted there is left alone.
    if (WhyNotTaken(path) == LockOutcome::NotOurs) return LockOutcome::NotOurs;
    // Read-only: a lock needs no more. O_NONBLOCK: a pipe swapped in under the name never
    // holds the open up.
    const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0) return WhyNotTaken(path);
    struct stat opened;
    if (fstat(fd, &opened) != 0 || !OwnFile(opened)) {
        close(fd);
        return LockOutcome::NotOurs;
    }
    if (!LockOpenFile(fd)) {
        const bool busy = errno == EWOULDBLOCK;
        close(fd);
        return busy ? LockOutcome::HeldByAnother : LockOutcome::NotMade;
    }
    // Its holder removes a lock file while it still holds the lock: a file we opened
    // before that and locked after is no longer the lock at path.
    struct stat named;
    if (lstat(path.c_str(), &named) != 0 || !SameFile(named, opened)) {
        close(fd);
        *takeAgain = true;
        return LockOutcome::NotMade;
    }
    // One of ours that others may open (an older build's, or changed by hand) may be held
    // open by anyone: replaced by a private one, while we hold it.
    if ((opened.st_mode & (S_IRWXG | S_IRWXO)) != 0) {
        (void)unlink(path.c_str());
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
    struct stat held;
    struct stat named;
    // Unlinked before the lock goes: a run that opened the file meanwhile finds, once it
    // has locked it, that path no longer names it, and takes the lock anew.
    if (fstat(descriptor, &held) == 0 && lstat(path.c_str(), &named) == 0 && SameFile(held, named)) {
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
