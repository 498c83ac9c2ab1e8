// The flushes' decisions and the file-by-file walk (flushes.h).
#include "platform/system/flushes.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "platform/folder_walk.h"

namespace {

// The Linux file systems whose syncfs stops short of their storage, by statfs's f_type
// (linux/magic.h, which other systems lack).
constexpr uint32_t FileByFileTypes[] = {
    0x65735546,  // FUSE_SUPER_MAGIC
    0xFF534D42,  // CIFS_SUPER_MAGIC
    0xFE534D42,  // SMB2_SUPER_MAGIC
    0x0000517B,  // SMB_SUPER_MAGIC
    0x01021997,  // V9FS_MAGIC
    0x0000F15F,  // ECRYPTFS_SUPER_MAGIC
};

/* FsyncTree's walk; *file, when file is not nullptr, is left as it is once it holds a
   descriptor. */
bool FsyncTreeAt(int folder, int* file) {
    bool flushed = true;
    const bool listed = WalkFolder(folder, [&](const char* name, const struct stat* status) {
        if (status == nullptr) {
            flushed = false;
            return;
        }
        if (!S_ISDIR(status->st_mode) && !S_ISREG(status->st_mode)) return;  // a link lives in its folder
        const int fd = S_ISDIR(status->st_mode) ? OpenRealFolder(folder, name)
                                                : openat(folder, name, O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) {
            flushed = false;
            return;
        }
        flushed = (S_ISDIR(status->st_mode) ? FsyncTreeAt(fd, file) : fsync(fd) == 0) && flushed;
        if (file != nullptr && *file < 0 && S_ISREG(status->st_mode)) {
            *file = fd;  // kept open for the caller
        } else {
            close(fd);
        }
    });
    return listed && fsync(folder) == 0 && flushed;
}

}  // namespace

bool SyncfsReachesStorage(uint32_t fileSystemType) {
    for (const uint32_t type : FileByFileTypes) {
        if (type == fileSystemType) return false;
    }
    return true;
}

FullFlushRefusal JudgeFullFlushRefusal(int error) {
    // ENOTSUP and EOPNOTSUPP differ on macOS; a file system may answer either.
    if (error == ENOTSUP || error == EOPNOTSUPP || error == ENOTTY || error == EINVAL) {
        return FullFlushRefusal::NoDriveFlush;
    }
    return FullFlushRefusal::Failure;
}

bool FsyncEach(const std::vector<int>& descriptors) {
    bool flushed = true;
    for (const int fd : descriptors) flushed = fsync(fd) == 0 && flushed;
    return flushed;
}

bool IsRegularFile(int fd) {
    struct stat status;
    return fstat(fd, &status) == 0 && S_ISREG(status.st_mode);
}

bool FsyncTree(int folder, int* file) {
    if (file != nullptr) *file = -1;
    return FsyncTreeAt(folder, file);
}
