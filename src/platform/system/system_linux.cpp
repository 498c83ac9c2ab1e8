// Linux: /proc for the executable, renameat2 for the exchange and the rename without
// replacing, pipe2, close_range, the XDG layout of user_places.h, syncfs (or fsync file by
// file where syncfs stops short) and fsync for the flushes.
#include <fcntl.h>
#include <linux/fs.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "platform/system.h"
#include "platform/system/flushes.h"
#include "platform/system/system_posix_common.h"

std::string ExecutablePath() {
    char buffer[PATH_MAX];
    const ssize_t length = readlink("/proc/self/exe", buffer, sizeof buffer);
    if (length <= 0 || static_cast<size_t>(length) >= sizeof buffer) return {};
    return std::string(buffer, static_cast<size_t>(length));
}

bool ExchangePaths(const std::string& first, const std::string& second) {
    // Through syscall(): older C libraries have no renameat2 wrapper.
    return syscall(SYS_renameat2, AT_FDCWD, first.c_str(), AT_FDCWD, second.c_str(), RENAME_EXCHANGE) == 0;
}

bool OpenClosingPipe(int ends[2]) {
    return pipe2(ends, O_CLOEXEC) == 0;
}

bool RenameWithoutReplacing(const std::string& from, const std::string& to) {
    return RenameWithoutReplacingAt(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str());
}

bool RenameWithoutReplacingAt(int fromFolder, const char* from, int toFolder, const char* to) {
    return syscall(SYS_renameat2, fromFolder, from, toFolder, to, RENAME_NOREPLACE) == 0;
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

OperatingSystem ThisSystem() {
    return OperatingSystem::Linux;
}

std::string RunLogPath() {
    return RunLogPathOn(OperatingSystem::Linux);
}

std::string StateFolder() {
    return StateFolderOn(OperatingSystem::Linux);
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

ProxyRoute SystemProxyRoute(const std::string& url) {
    // libcurl reads the environment itself, exactly as it defines; there are no system-wide
    // settings that every program follows.
    return EnvironmentRoute(url);
}
