// macOS: renamex_np for the exchange and the rename without replacing, fsync and
// F_FULLFSYNC (through a regular file) for the flushes.
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/file_system.h"
#include "platform/system/flushes.h"

bool ExchangePaths(const std::string& first, const std::string& second) {
    if (renamex_np(first.c_str(), second.c_str(), RENAME_SWAP) == 0) return true;
    // A file system without the swap (HFS+ and others) says ENOTSUP: the caller's sign
    // for "no atomic exchange here" is EINVAL.
    if (errno == ENOTSUP || errno == EOPNOTSUPP) errno = EINVAL;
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
