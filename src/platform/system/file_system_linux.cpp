// Linux: renameat2 for the exchange and the rename without replacing, syncfs (or fsync file
// by file where syncfs stops short) and fsync for the flushes.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/file_system.h"
#include "platform/system/flushes.h"

bool ExchangePaths(const std::string& first, const std::string& second) {
    // Through syscall(): older C libraries have no renameat2 wrapper.
    return syscall(SYS_renameat2, AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0;
}

bool RenameWithoutReplacing(const std::string& from, const std::string& to) {
    return RenameWithoutReplacingAt(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

bool RenameWithoutReplacingAt(int fromFolder, const char* from, int toFolder, const char* to) {
    return syscall(SYS_renameat2, fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0;
}

FlushResult FlushFolderTree(int folder) {
    // One call for the whole file system where it reaches the storage: far cheaper than a
    // flush per file for a bundle of thousands, and what it writes besides would reach the
    // disk soon anyway. Where it does not, or the type cannot be read, file by file.
    struct statfs volume;
    const bool whole = fstatfs(folder, &volume) == 0 && SyncfsReachesStorage(static_cast<uint32_t>(volume.f_type));
    const bool flushed = whole ? syncfs(folder) == 0 : FsyncTree(folder, nullptr);
    return flushed ? FlushResult::Flushed : FlushResult::Failed;
}

bool WriteBackEarly(int fd) {
    struct stat status;
    if (fstat(fd, &status) != 0) return true;  // nothing written back, nothing lost
    if (S_ISREG(status.st_mode)) return fdatasync(fd) == 0;
    struct statfs volume;
    if (S_ISDIR(status.st_mode) && fstatfs(fd, &volume) == 0 && SyncfsReachesStorage(static_cast<uint32_t>(volume.f_type))) {
        return syncfs(fd) == 0;
    }
    return true;
}

FlushResult FlushToDisk(const std::vector<int>& descriptors, int driveFile) {
    // Linux's fsync empties the drive's cache itself: the drive's file is only checked, so
    // that a call a Mac would refuse fails here too.
    return IsRegularFile(driveFile) && FsyncEach(descriptors) ? FlushResult::Flushed : FlushResult::Failed;
}
