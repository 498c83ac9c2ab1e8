// Changes of names that the file system makes in one step, and the flushes that make what
// was written reach the disk. One file per system defines these (system/file_system_linux.cpp,
// system/file_system_macos.cpp, with what both share in system/flushes.h); the build links
// the one for the system it builds for.
#pragma once

#include <string>
#include <vector>

// Swaps the two existing entries in one step (same file system). True on success.
// False with errno set when it fails; errno ENOSYS or EINVAL says the system or the
// file system has no atomic exchange, and the caller may fall back to two renames.
bool ExchangePaths(const std::string& first, const std::string& second);

// Renames from to to only when nothing at all is at to, in one step. True on success.
// False with errno set when it fails: EEXIST when something is there; ENOSYS, EINVAL or
// ENOTSUP when the system or the file system cannot rename without replacing, and then
// nothing was renamed.
bool RenameWithoutReplacing(const std::string& from, const std::string& to);

// As RenameWithoutReplacing, for the entry from of the folder open at fromFolder and the
// name to in the folder open at toFolder (either may be AT_FDCWD).
bool RenameWithoutReplacingAt(int fromFolder, const char* from, int toFolder, const char* to);

// How a flush ended.
enum class FlushResult {
    Flushed,       // on the disk, the drive's own cache emptied where the system can ask for that
    NoDriveFlush,  // on the disk as far as the file system takes it, which has no flush of the
                   // drive's cache (macOS: network and some removable volumes): not a failure
    Failed,        // something could not be opened or flushed; what did reach the disk stays there
};

// Makes everything written under the folder open at folder so far reach the disk, the
// drive's own cache included where the system can ask for that. Linux: syncfs on its file
// system, or, where syncfs stops short of the storage (FUSE, SMB and others:
// SyncfsReachesStorage in system/flushes.h), fsync on every file and folder in it; macOS:
// fsync on every file and folder in it, then one F_FULLFSYNC through a regular file of it
// (a tree without one fails). Every file in it must be readable by the user (it is opened
// to be flushed). Linux reports a write-back that failed once to each open file, and
// syncfs only what failed after its descriptor was opened: open folder before the work
// whose flush this is, so that no failure in between escapes it.
FlushResult FlushFolderTree(int folder);

// Writes back to the disk what the system has cached for the open file or folder fd, and
// returns when that is done: for a file its data (Linux: fdatasync; macOS: fsync, which
// leaves the drive's cache alone); for a folder, its whole volume where one call does it
// (Linux: syncfs where it reaches the storage), else nothing, for a tree still being
// written is not walked file by file for nothing. Never a flush that counts (that is
// FlushFolderTree's and FlushToDisk's), only less for it to write. False with errno set
// when the system reports that something could not be written back: reported once, that
// failure no longer reaches a flush through the same open file (a duplicate of fd
// included), so it must fail the flush that decides (early_write_back.h).
bool WriteBackEarly(int fd);

// Makes the data and the entries of each open file or folder in descriptors reach the disk,
// then the drive's cache emptied through driveFile, an open regular file of the same
// volume (macOS: one F_FULLFSYNC on it, which empties the whole device's cache; Linux:
// fsync has emptied it already). A driveFile that is not a regular file fails on every
// system. driveFile may be one of descriptors.
FlushResult FlushToDisk(const std::vector<int>& descriptors, int driveFile);
