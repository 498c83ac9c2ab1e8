// macOS: _NSGetExecutablePath, renamex_np for the exchange and the rename without
// replacing, ~/Library/Logs.
#include <fcntl.h>
#include <mach-o/dyld.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "platform/system.h"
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
    // No pipe2 here; the program forks from its main thread only, so the short window
    // before FD_CLOEXEC is set is not met by another fork.
    if (pipe(ends) != 0) return false;
    if (fcntl(ends[0], F_SETFD, FD_CLOEXEC) == 0 && fcntl(ends[1], F_SETFD, FD_CLOEXEC) == 0) return true;
    const int error = errno;
    close(ends[0]);
    close(ends[1]);
    errno = error;
    return false;
}

bool RenameWithoutReplacing(const std::string& from, const std::string& to) {
    if (renamex_np(from.c_str(), to.c_str(), RENAME_EXCL) == 0) return true;
    // As for the exchange: a file system without it answers ENOTSUP.
    if (errno == ENOTSUP || errno == EOPNOTSUPP) errno = EINVAL;
    return false;
}

void CloseDescriptorsFromThree(int keep) {
    // No call closes a range here; the soft limit on open files is small (256 by default).
    CloseDescriptorsOneByOne(keep);
}

std::string RunLogPath() {
    const std::string home = HomeFolder();
    if (home.empty()) return {};
    return home + "/Library/Logs/TALVEN/Installer.log";
}
