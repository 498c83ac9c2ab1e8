#include "install/early_write_back.h"

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "core/events.h"
#include "platform/system.h"

struct EarlyWriteBack {
    std::string folder;
    std::mutex lock;
    std::condition_variable stopping;
    bool stopRequested = false;  // under lock
    std::thread worker;
};

namespace {

// Between two passes: often enough that little is left for the flush, seldom enough that
// a pass with nothing new to write costs nothing worth counting.
constexpr auto PassInterval = std::chrono::milliseconds(100);

/* The thread: a pass, then the interval or the stop, whichever comes first. */
void WriteBackUntilStopped(EarlyWriteBack* writeBack) {
    std::unique_lock<std::mutex> held(writeBack->lock);
    while (!writeBack->stopRequested) {
        held.unlock();
        WriteBackEarly(writeBack->folder);
        held.lock();
        writeBack->stopping.wait_for(held, PassInterval, [writeBack] { return writeBack->stopRequested; });
    }
}

}  // namespace

EarlyWriteBack* StartEarlyWriteBack(const std::string& folder) {
    auto* writeBack = new (std::nothrow) EarlyWriteBack;
    if (writeBack == nullptr) return nullptr;
    writeBack->folder = folder;
    try {
        writeBack->worker = std::thread(WriteBackUntilStopped, writeBack);
    } catch (const std::system_error&) {
        delete writeBack;
        return nullptr;
    }
    return writeBack;
}

void StopEarlyWriteBack(EarlyWriteBack* writeBack) {
    if (writeBack == nullptr) return;
    {
        const std::lock_guard<std::mutex> held(writeBack->lock);
        writeBack->stopRequested = true;
    }
    writeBack->stopping.notify_one();
    // A pass under way waits on the disk for as long as it takes.
    RunServingWindows([writeBack] { writeBack->worker.join(); });
    delete writeBack;
}
