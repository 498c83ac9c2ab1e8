// Locks that keep a second installer of the same user from working beside the first: a
// lock file that only its user can open, locked with flock, which the system drops with
// the process that holds it (a kill or a crash included). A file another user can open is
// a lock another user can hold, so nothing but the user's own private file is taken. On
// network volumes the lock is as good as the server makes it.
#pragma once

#include <sys/types.h>

#include <string>

enum class LockOutcome {
    Held,           // this process holds the lock until it ends or releases it
    HeldByAnother,  // another process holds it: an installer (or its unpacker) is running
    NotOurs,        // what lies at the path is not the user's own (another user's entry), or is a
                    // folder: left alone
    NotMade,        // the lock file could not be created, opened or locked
};

// The path of user's lock of the install folder: folder (ending with "/") followed by
// ".TalvenInstaller-<uid>.lock". Each user has a lock of his own there, which no other
// user can open. Pure.
std::string InstallFolderLockPathFor(const std::string& folder, uid_t user);

// InstallFolderLockPathFor of the user running the installer.
std::string InstallFolderLockPath(const std::string& folder);

// Locks the file at path, creating it with mode 0600 when nothing is there (never through
// a link), and keeps it locked for the rest of the process or until ReleaseLock. The file
// is judged through the opened descriptor before it is locked: only this user's regular
// file of mode 0600 with one link is locked. Anything else of this user's but a folder (a
// file group or others may open, one with a second name, a link, a pipe) is replaced by a
// fresh private file, made under another name with O_EXCL and renamed over, and that one
// taken; another user's entry and a folder are left alone (NotOurs). Once locked, path
// must still name the very file locked (device and inode): a lock file that was unlinked
// or replaced meanwhile is no lock, and the path is taken again. Held: *descriptor is the
// open lock file, closed on exec (a child that is to keep the lock must be handed it).
// Otherwise *descriptor is -1 and nothing is held; at most an empty lock file was created
// or one of the user's own entries at path replaced by one.
LockOutcome TakeLock(const std::string& path, int* descriptor);

// Releases a lock that TakeLock took at path into descriptor, removing its file: while
// the lock is still held, and only while path still names that very file, so that no
// other run can hold a lock on a file that no name reaches any more; then the descriptor
// is closed. Every child that was handed the descriptor must have ended first: a child
// still holding the lock would keep it on a file no longer at path. Nothing for -1.
void ReleaseLock(const std::string& path, int descriptor);

// Locks the open file at descriptor (flock, exclusive) without waiting. True when this
// open file now holds the lock; false when another open file holds it (errno EWOULDBLOCK,
// another process or another open of the same file in this one) or it cannot be locked.
bool LockOpenFile(int descriptor);
