// Linux: pipe2, close_range, a nice value per thread.
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "platform/processes.h"
#include "platform/system/system_posix_common.h"

bool OpenClosingPipe(int ends[2]) {
    return pipe2(ends, O_CLOEXEC) == 0;
}

void CloseDescriptorsFromThree(const int* keep, size_t count) {
    // close_range (Linux 5.9) through syscall() on each stretch between the kept ones, as
    // older C libraries lack the wrapper; before it, one close per descriptor.
    bool closed = true;
    unsigned first = 3;  // the first descriptor not yet closed
    for (size_t at = 0; at < count && closed; ++at) {
        if (keep[at] < static_cast<int>(first)) continue;  // below 3, or named twice
        const auto kept = static_cast<unsigned>(keep[at]);
        if (kept > first) closed = syscall(SYS_close_range, first, kept - 1, 0U) == 0;
        first = kept + 1;
    }
    if (closed) closed = syscall(SYS_close_range, first, ~0U, 0U) == 0;
    if (!closed) CloseDescriptorsOneByOne(keep, count);
}

void YieldToWindows() {
    // A nice value belongs to a thread on Linux, and raising it needs no privilege.
    constexpr int lowerBy = 10;
    constexpr int lowest = 19;
    const id_t thread = static_cast<id_t>(gettid());
    errno = 0;
    const int current = getpriority(PRIO_PROCESS, thread);
    if (current == -1 && errno != 0) return;
    (void)setpriority(PRIO_PROCESS, thread, std::min(current + lowerBy, lowest));
}
