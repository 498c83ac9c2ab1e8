// macOS: pipe with FD_CLOEXEC set after it, descriptors closed one by one, the quality of
// service of a thread.
#include <fcntl.h>
#include <pthread.h>
#include <pthread/qos.h>
#include <unistd.h>

#include <cerrno>

#include "platform/processes.h"
#include "platform/system/system_posix_common.h"

bool OpenClosingPipe(int ends[2]) {
    // No pipe2 here. The short window before FD_CLOEXEC is set does no harm: the
    // program's pipes are made on the main thread while no other thread of it forks, and
    // each child it starts closes every descriptor from 3 up it was not handed anyway.
    if (pipe(ends) != 0) return false;
    if (fcntl(ends[0], F_SETFD, FD_CLOEXEC) == 0 && fcntl(ends[1], F_SETFD, FD_CLOEXEC) == 0) return true;
    const int error = errno;
    close(ends[0]);
    close(ends[1]);
    errno = error;
    return false;
}

void CloseDescriptorsFromThree(const int* keep, size_t count) {
    // No call closes a range here; the soft limit on open files is small (256 by default).
    CloseDescriptorsOneByOne(keep, count);
}

void YieldToWindows() {
    // What it cannot change stays as it was: the download runs either way.
    (void)pthread_set_qos_class_self_np(QOS_CLASS_UTILITY, 0);
}
