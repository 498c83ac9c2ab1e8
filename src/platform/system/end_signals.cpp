// The signals that ask the run to end (SIGTERM, SIGINT, SIGHUP): the same on every POSIX
// system. The handler only marks the request and wakes a waiting toolkit through a pipe;
// the flow ends the run at its next safe point.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>

#include "platform/processes.h"

namespace {

volatile std::sig_atomic_t endRequested = 0;
int wakeEnds[2] = {-1, -1};     // the pipe a waiting toolkit watches
void (*wakeWaits)() = nullptr;  // ends the event loop's current wait

void OnEndSignal(int) {
    const int saved = errno;
    endRequested = 1;
    if (wakeEnds[1] >= 0) (void)write(wakeEnds[1], "e", 1);
    if (wakeWaits != nullptr) wakeWaits();
    errno = saved;
}

}  // namespace

void CatchEndSignals(void (*wake)()) {
    wakeWaits = wake;
    if (wakeEnds[0] < 0 && OpenClosingPipe(wakeEnds)) {
        fcntl(wakeEnds[0], F_SETFL, fcntl(wakeEnds[0], F_GETFL) | O_NONBLOCK);
        fcntl(wakeEnds[1], F_SETFL, fcntl(wakeEnds[1], F_GETFL) | O_NONBLOCK);
    }
    struct sigaction action = {};
    action.sa_handler = OnEndSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) sigaction(signal, &action, nullptr);
}

bool EndRequested() {
    return endRequested != 0;
}

int EndRequestDescriptor() {
    return wakeEnds[0];
}
