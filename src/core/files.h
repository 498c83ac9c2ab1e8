// File-system queries and the careful file handling shared by start-up, the flow, the
// service client and the installation. The temporary folder is shared with every other
// user: nothing here follows a link or writes into a file it did not create.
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

// What ties a record to one trusted archive: its device, inode, size and modification
// time in nanoseconds, as text, with *identity set. Empty when path is not a trusted
// archive (see TrustedArchive) or cannot be examined.
std::string ArchiveFingerprint(const std::string& path, ArchiveIdentity* identity);

// True when nothing is at path, or a regular file of this user (itself, not a link):
// a name this program may take. False for anything else (another user's file, a link,
// a folder, a device), which it must not touch.
bool FreeForUs(const std::string& path);

// Creates path anew, mode 0600, open for reading and writing: a regular file of this
// user already there is removed first, never reused (someone may hold it open). Returns
// the descriptor with *identity set; -1 when anything else is there or the file cannot
// be made, and then nothing at path has changed.
int CreateOwnFile(const std::string& path, ArchiveIdentity* identity);

// Removes path only while it still names that very file.
void RemoveSameFile(const std::string& path, const ArchiveIdentity& identity);

// Writes text as a new file of this user at path (as CreateOwnFile). False when it
// cannot be written whole; nothing of it is left behind then.
bool WriteOwnFile(const std::string& path, const std::string& text);

// True when path is a trusted file (as TrustedArchive) of exactly length bytes; *text then
// holds its content, else it is left alone. Reads no more than length and one byte.
bool TrustedFileText(const std::string& path, size_t length, std::string* text);

// True when path is a trusted file (as TrustedArchive) whose content is exactly text.
// Reads no more than the length of text and one byte.
bool TrustedFileHolds(const std::string& path, const std::string& text);

// A new folder of mode 0700 with a random name inside parent (which ends with "/");
// its path, or empty when none can be made.
std::string MakePrivateFolder(const std::string& parent);

// Removes folder and everything in it, following no link. Errors are ignored.
void RemovePrivateFolder(const std::string& folder);
