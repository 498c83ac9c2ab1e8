#include "platform/wake_up.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/toolkit.h"

namespace {

std::atomic<int> wakeUpReader{-1};
std::atomic<int> wakeUpWriter{-1};

/* The pipe end moved to a number above the standard streams (which may be closed when
   the program starts, and must not be taken for the pipe), closed on exec, and
   non-blocking: a full pipe already holds a pending wake-up. -1 when that fails. */
int PlacedPipeEnd(int end) {
    const int placed = fcntl(end, F_DUPFD_CLOEXEC, 3);
    close(end);
    if (placed >= 0 && fcntl(placed, F_SETFL, fcntl(placed, F_GETFL) | O_NONBLOCK) == 0) return placed;
    if (placed >= 0) close(placed);
    return -1;
}

// The pipe, made when the program starts, before any thread or signal handler can want it.
struct WakeUpPipe {
    WakeUpPipe() {
        int ends[2];
        if (pipe(ends) != 0) return;
        const int reader = PlacedPipeEnd(ends[0]);
        const int writer = PlacedPipeEnd(ends[1]);
        if (reader < 0 || writer < 0) {
            if (reader >= 0) close(reader);
            if (writer >= 0) close(writer);
            return;
        }
        wakeUpReader.store(reader);
        wakeUpWriter.store(writer);
    }
};

WakeUpPipe wakeUpPipe;

}  // namespace

int WakeUpDescriptor() {
    return wakeUpReader.load();
}

bool TakeWakeUps() {
    const int reader = wakeUpReader.load();
    if (reader < 0) return false;
    bool taken = false;
    char bytes[64];
    for (;;) {
        const ssize_t count = read(reader, bytes, sizeof bytes);
        if (count > 0) {
            taken = true;
        } else if (count < 0 && errno == EINTR) {
            continue;
        } else {
            return taken;
        }
    }
}

void WakeEventLoop() {
    const int writer = wakeUpWriter.load();
    if (writer < 0) return;
    // A signal handler must leave errno as it found it.
    const int savedErrno = errno;
    const char byte = 1;
    while (write(writer, &byte, 1) < 0 && errno == EINTR) {
    }
    errno = savedErrno;
}
