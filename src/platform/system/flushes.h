// What the flushes of both systems share (file_system_linux.cpp, file_system_macos.cpp): the
// decisions about a file system's flushes, pure so that tests on any system hold them to a
// table, and the walk that flushes a tree file by file.
#pragma once

#include <cstdint>
#include <vector>

// True when syncfs on a Linux file system of this type (statfs's f_type) makes what was
// written under it reach its storage. False where it stops short and every file and folder
// must be flushed on its own: FUSE (the kernel sends a FUSE server fsync and fsyncdir but
// never syncfs), CIFS and SMB (syncfs writes the data to the server without asking it to
// flush, which only a file's fsync does), 9p (only a file's fsync sends its flush) and
// eCryptfs (syncfs stops at its own layer; a file's fsync reaches the one below). NFS
// keeps syncfs: its write-back commits what it wrote, and the server commits every change
// of names before it answers.
bool SyncfsReachesStorage(uint32_t fileSystemType);

// What an F_FULLFSYNC refused with error means (macOS).
enum class FullFlushRefusal {
    NoDriveFlush,  // the file system has no flush of the drive's cache (network and some
                   // removable volumes): fsync is all there is, and not a failure
    Failure,       // the flush failed
};
FullFlushRefusal JudgeFullFlushRefusal(int error);

// fsync on every descriptor; false when one fails.
bool FsyncEach(const std::vector<int>& descriptors);

// True when fd is open on a regular file.
bool IsRegularFile(int fd);

// fsync on every regular file and folder under the folder open at folder and on the folder
// itself, each folder after its entries, links not followed; *file gets a new descriptor
// of one regular file flushed (-1 when there is none), for the caller to close. False when
// an entry could not be examined, opened or flushed (the rest are flushed all the same).
bool FsyncTree(int folder, int* file);
