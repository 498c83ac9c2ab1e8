#include "platform/wake_up.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/toolkit.h"

namespace {

std::atomic<int> wakeUpReader{-1};
std::atomic<int> wakeUpWriter{-1};

/* Non-blocking and closed on exec: a full pipe already holds a pending wake-up, and no
   child inherits either end. */
bool SetPipeEndFlags(int end) {
    return fcntl(end, F_SETFD, FD_CLOEXEC) == 0 && fcntl(end, F_SETFL, fcntl(end, F_GETFL) | O_NONBLOCK) == 0;
}

}  // namespace

void PrepareWakeUp() {
    if (wakeUpReader.load() >= 0) return;
    int ends[2];
    if (pipe(ends) != 0) return;
    if (!SetPipeEndFlags(ends[0]) || !SetPipeEndFlags(ends[1])) {
        close(ends[0]);
        close(ends[1]);
        return;
    }
    wakeUpReader.store(ends[0]);
    wakeUpWriter.store(ends[1]);
}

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
