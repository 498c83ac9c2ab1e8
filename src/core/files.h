// File-system queries shared by start-up, the flow and the installation.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int64_t NothingThere = -1;
inline constexpr int64_t FolderThere = -2;

// The entry at path, links followed: NothingThere when nothing is there or it cannot
// be examined (a dangling link too), FolderThere for a folder, else the size in bytes.
int64_t PathSize(const std::string& path);

// The bundle's Contents folder for an executable at X.app/Contents/MacOS/name;
// empty when the executable does not lie in such a bundle.
std::string BundleContentsFolder(const std::string& executablePath);

// Which file an archive is: its device and inode.
struct ArchiveIdentity {
    uint64_t device;
    uint64_t inode;
};

// True when path names, itself and not through a link, a regular file owned by the user
// running the installer that neither group nor others may write: a file no one else can
// have put there or changed. *identity then says which file it is.
bool TrustedArchive(const std::string& path, ArchiveIdentity* identity);

// True when path still names that very file, and it is still trusted.
bool SameTrustedArchive(const std::string& path, const ArchiveIdentity& identity);
