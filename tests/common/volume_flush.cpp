/*
 * Learns by trial on a throwaway file how a volume flushes, and turns that answer into the log
 * lines to expect.
 */
#include "volume_flush.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include "platform/system/flushes.h"

FlushResult DriveFlushOfVolume(const std::string& folder) {
    std::string probe = folder + "/.drive-flush-XXXXXX";
    // mkstemp writes the chosen name over the X's in probe, which the unlink below relies on.
    const int fd = mkstemp(probe.data());
    if (fd < 0) return FlushResult::Failed;
    FlushResult answer = FlushResult::Flushed;
#ifdef F_FULLFSYNC
    if (fcntl(fd, F_FULLFSYNC) != 0) {
        // errno is judged before close and unlink, which could overwrite it.
        answer = JudgeFullFlushRefusal(errno) == FullFlushRefusal::NoDriveFlush ? FlushResult::NoDriveFlush
                                                                                 : FlushResult::Failed;
    }
#endif
    close(fd);
    unlink(probe.c_str());
    return answer;
}

std::vector<std::string> DriveFlushLines(FlushResult answer, const std::string& what) {
    // Failed yields no line either, so an empty result does not prove a flush.
    if (answer != FlushResult::NoDriveFlush) return {};
    return {"installation: " + what + " flushed with fsync alone, the volume has no flush of the drive's cache"};
}
