// Locks that keep a second installer from working beside the first: a lock file of ours,
// locked with flock, which the system drops with the process that holds it (a kill or a
// crash included). On network volumes the lock is as good as the server makes it.
#pragma once

#include <string>

enum class LockOutcome {
    Held,           // this process holds the lock until it ends
    HeldByAnother,  // another process holds it: an installer is running
    NotMade,        // the lock file could not be created, opened or locked
};

// Locks the file at path, creating it (mode 0644, so that other users' installers can lock it too; never
// through a link) when missing, and
// keeps it locked for the rest of the process. Held: *descriptor is the open lock file,
// closed on exec (a child that is to keep the lock must be handed it). Otherwise
// *descriptor is -1 and nothing is held; at most an empty lock file was created.
LockOutcome TakeLock(const std::string& path, int* descriptor);
