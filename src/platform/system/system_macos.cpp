// macOS: _NSGetExecutablePath, renamex_np for the exchange and the rename without
// replacing, the Library layout of user_places.h, fsync and F_FULLFSYNC (through a
// regular file) for the flushes.
#include <dirent.h>
#include <fcntl.h>
#include <mach-o/dyld.h>
#include <pthread.h>
#include <pthread/qos.h>
#include <sys/stat.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "platform/system.h"
#include "platform/system/flushes.h"
#include "platform/system/system_posix_common.h"

std::string ExecutablePath() {
    uint32_t size = PATH_MAX;
    std::vector<char> buffer(size);
    if (_NSGetExecutablePath(buffer.data(), &size) != 0) {
        buffer.resize(size);
        if (_NSGetExecutablePath(buffer.data(), &size) != 0) return {};
    }
    char resolved[PATH_MAX];
    if (realpath(buffer.data(), resolved) == nullptr) return {};
    return resolved;
}

bool ExchangePaths(const std::string& first, const std::string& second) {
    if (renamex_np(first.c_str(), second.c_str(), RENAME_SWAP) == 0) return true;
    // A file system without the swap (HFS+ and others) says ENOTSUP: the caller's sign
    // for "no atomic exchange here" is EINVAL.
    if (errno == ENOTSUP || errno == EOPNOTSUPP) errno = EINVAL;
    return false;
}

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

bool RenameWithoutReplacing(const std::string& from, const std::string& to) {
    return RenameWithoutReplacingAt(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

bool RenameWithoutReplacingAt(int fromFolder, const char* from, int toFolder, const char* to) {
    if (renameatx_np(fromFolder, from, toFolder, to, RENAME_EXCL) == 0) return true;
    // As for the exchange: a file system without it answers ENOTSUP.
    if (errno == ENOTSUP || errno == EOPNOTSUPP) errno = EINVAL;
    return false;
}

void CloseDescriptorsFromThree(const int* keep, size_t count) {
    // No call closes a range here; the soft limit on open files is small (256 by default).
    CloseDescriptorsOneByOne(keep, count);
}

OperatingSystem ThisSystem() {
    return OperatingSystem::MacOS;
}

std::string RunLogPath() {
    return RunLogPathOn(OperatingSystem::MacOS);
}

std::string StateFolder() {
    return StateFolderOn(OperatingSystem::MacOS);
}

namespace {

/* Empties the drive's cache through the regular file open at file, after the fsyncs before
   it: fsync alone leaves the data in the drive, where a power cut loses it. F_FULLFSYNC
   applies to the whole device, but only a regular file is sure to take it. A file system
   without it (JudgeFullFlushRefusal) gets fsync; any other refusal is a failed flush. */
FlushResult EmptyDriveCache(int file) {
    if (fcntl(file, F_FULLFSYNC) == 0) return FlushResult::Flushed;
    if (JudgeFullFlushRefusal(errno) == FullFlushRefusal::Failure) return FlushResult::Failed;
    return fsync(file) == 0 ? FlushResult::NoDriveFlush : FlushResult::Failed;
}

}  // namespace

FlushResult FlushFolderTree(int folder) {
    int file = -1;
    const bool flushed = FsyncTree(folder, &file);
    const FlushResult result = flushed && file >= 0 ? EmptyDriveCache(file) : FlushResult::Failed;
    if (file >= 0) close(file);
    return result;
}

bool WriteBackEarly(int fd) {
    // A folder's volume has no call of its own: the tree, which is still being written,
    // is flushed file by file once, afterwards.
    struct stat status;
    if (fstat(fd, &status) != 0 || !S_ISREG(status.st_mode)) return true;
    return fsync(fd) == 0;
}

FlushResult FlushToDisk(const std::vector<int>& descriptors, int driveFile) {
    if (!IsRegularFile(driveFile) || !FsyncEach(descriptors)) return FlushResult::Failed;
    return EmptyDriveCache(driveFile);
}

void YieldToWindows() {
    // What it cannot change stays as it was: the download runs either way.
    (void)pthread_set_qos_class_self_np(QOS_CLASS_UTILITY, 0);
}
