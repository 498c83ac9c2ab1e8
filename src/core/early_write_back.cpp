#include "core/early_write_back.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "core/fault_points.h"
#include "core/run_log.h"
#include "platform/file_system.h"
#include "platform/processes.h"

struct EarlyWriteBack {
    int fd = -1;
    std::mutex lock;
    std::condition_variable stopping;
    bool stopRequested = false;  // under lock
    bool hurried = false;        // under lock: a pass is asked for now, not at the interval's end
    int failure = 0;             // errno of the first pass that failed, 0 for none; the thread's own until it is joined
    std::thread worker;
};

namespace {

// Between two passes: often enough that little is left for the flush, seldom enough that
// a pass with nothing new to write costs nothing worth counting.
constexpr auto PassInterval = std::chrono::milliseconds(100);

/* One pass; its failure kept when it is the first (a test build may drop it). */
void WriteBackOnce(EarlyWriteBack* writeBack) {
    if (WriteBackEarly(writeBack->fd) || writeBack->failure != 0) return;
    const int error = errno != 0 ? errno : EIO;
    const bool dropped = FlushSkipped(FaultStep::EarlyWriteBack);
    LogEvent("early write-back: failed (%s)%s", std::strerror(error),
             dropped ? ", dropped by the test" : ", the flush that follows fails");
    if (!dropped) writeBack->failure = error;
}

/* The thread: a pass, then the interval, a hurry or the stop, whichever comes first. Work
   for the disk, behind the windows. */
void WriteBackUntilStopped(EarlyWriteBack* writeBack) {
    YieldToWindows();
    std::unique_lock<std::mutex> held(writeBack->lock);
    while (!writeBack->stopRequested) {
        held.unlock();
        WriteBackOnce(writeBack);
        held.lock();
        writeBack->stopping.wait_for(held, PassInterval,
                                     [writeBack] { return writeBack->stopRequested || writeBack->hurried; });
        writeBack->hurried = false;
    }
}

}  // namespace

EarlyWriteBack* StartEarlyWriteBack(int fd) {
    auto* writeBack = new (std::nothrow) EarlyWriteBack;
    if (writeBack == nullptr) return nullptr;
    writeBack->fd = fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (writeBack->fd < 0) {
        delete writeBack;
        return nullptr;
    }
    try {
        writeBack->worker = std::thread(WriteBackUntilStopped, writeBack);
    } catch (const std::system_error&) {
        close(writeBack->fd);
        delete writeBack;
        return nullptr;
    }
    return writeBack;
}

void HurryEarlyWriteBack(EarlyWriteBack* writeBack) {
    if (writeBack == nullptr) return;
    {
        const std::lock_guard<std::mutex> held(writeBack->lock);
        writeBack->hurried = true;
    }
    writeBack->stopping.notify_one();
}

bool StopEarlyWriteBack(EarlyWriteBack* writeBack) {
    if (writeBack == nullptr) return true;
    {
        const std::lock_guard<std::mutex> held(writeBack->lock);
        writeBack->stopRequested = true;
    }
    writeBack->stopping.notify_one();
    writeBack->worker.join();
    close(writeBack->fd);
    const bool writtenBack = writeBack->failure == 0;
    delete writeBack;
    return writtenBack;
}
