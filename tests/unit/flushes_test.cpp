// The flushes' decisions, pure so that they are held to tables on any system: which Linux
// file systems need a flush per file, and what a refused F_FULLFSYNC means on macOS.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>

#include "platform/file_system.h"
#include "platform/system/flushes.h"
#include "volume_flush.h"

namespace {

TEST(SyncfsReachesStorage, OnlyWhereTheFileSystemPassesItOn) {
    const struct {
        const char* name;
        uint32_t type;
        bool reaches;
    } cases[] = {
        {"ext4", 0xEF53, true},         {"xfs", 0x58465342, true},     {"btrfs", 0x9123683E, true},
        {"tmpfs", 0x01021994, true},    {"overlayfs", 0x794C7630, true}, {"NFS", 0x6969, true},
        {"FUSE", 0x65735546, false},    {"CIFS", 0xFF534D42, false},   {"SMB2", 0xFE534D42, false},
        {"SMB", 0x517B, false},         {"9p", 0x01021997, false},     {"eCryptfs", 0xF15F, false},
    };
    for (const auto& row : cases) EXPECT_EQ(SyncfsReachesStorage(row.type), row.reaches) << row.name;
}

TEST(JudgeFullFlushRefusal, NoDriveFlushOnlyWhereTheFileSystemHasNone) {
    const struct {
        const char* name;
        int error;
        FullFlushRefusal judged;
    } cases[] = {
        {"ENOTSUP", ENOTSUP, FullFlushRefusal::NoDriveFlush},
        {"EOPNOTSUPP", EOPNOTSUPP, FullFlushRefusal::NoDriveFlush},
        {"ENOTTY", ENOTTY, FullFlushRefusal::NoDriveFlush},
        {"EINVAL", EINVAL, FullFlushRefusal::NoDriveFlush},
        {"EIO", EIO, FullFlushRefusal::Failure},
        {"ENOSPC", ENOSPC, FullFlushRefusal::Failure},
        {"EBADF", EBADF, FullFlushRefusal::Failure},
        {"EROFS", EROFS, FullFlushRefusal::Failure},
        {"EINTR", EINTR, FullFlushRefusal::Failure},
        {"EDQUOT", EDQUOT, FullFlushRefusal::Failure},
    };
    for (const auto& row : cases) EXPECT_EQ(JudgeFullFlushRefusal(row.error), row.judged) << row.name;
}

// A flush empties the drive's cache through a regular file of the volume, on every system:
// a folder in its place fails here as it would on a Mac. Where the volume has no flush of
// the drive's cache (it refuses F_FULLFSYNC as the program accepts), fsync alone is the
// answer, NoDriveFlush; anywhere else Flushed.
TEST(FlushToDisk, EmptiesTheDrivesCacheThroughARegularFile) {
    char pattern[] = "/tmp/talven-flush-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string folder = pattern;
    const FlushResult drive = DriveFlushOfVolume(folder);
    ASSERT_NE(drive, FlushResult::Failed) << "the volume refuses its flush";
    std::ofstream(folder + "/file") << "data";
    const int folderFd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int fileFd = open((folder + "/file").c_str(), O_RDONLY | O_CLOEXEC);
    EXPECT_EQ(FlushToDisk({folderFd}, folderFd), FlushResult::Failed);
    EXPECT_EQ(FlushToDisk({folderFd}, -1), FlushResult::Failed);
    EXPECT_EQ(FlushToDisk({folderFd}, fileFd), drive);
    EXPECT_EQ(FlushToDisk({fileFd}, fileFd), drive);
    EXPECT_EQ(FlushFolderTree(folderFd), drive);
    EXPECT_EQ(FlushFolderTree(-1), FlushResult::Failed);
    EXPECT_TRUE(WriteBackEarly(fileFd));
    EXPECT_TRUE(WriteBackEarly(folderFd));
    close(folderFd);
    close(fileFd);
    std::filesystem::remove_all(folder);
}

}  // namespace
