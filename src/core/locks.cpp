#include "core/locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

LockOutcome TakeLock(const std::string& path, int* descriptor) {
    *descriptor = -1;
    // Read-only and readable by all: another user's installer in a shared install folder
    // can then take the same lock. O_NONBLOCK: a FIFO planted under the name never holds
    // the open up.
    const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0644);
    if (fd < 0) return LockOutcome::NotMade;
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) {
        close(fd);
        return LockOutcome::NotMade;
    }
    int locked;
    do {
        locked = flock(fd, LOCK_EX | LOCK_NB);
    } while (locked != 0 && errno == EINTR);
    if (locked != 0) {
        const bool busy = errno == EWOULDBLOCK;
        close(fd);
        return busy ? LockOutcome::HeldByAnother : LockOutcome::NotMade;
    }
    *descriptor = fd;
    return LockOutcome::Held;
}
