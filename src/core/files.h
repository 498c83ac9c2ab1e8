// File-system queries and the careful file handling shared by start-up, the flow, the
// service client and the installation. The temporary folder is shared with every other
// user: nothing here follows a link or writes into a file it did not create.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>

inline constexpr int64_t NothingThere = -1;
inline constexpr int64_t FolderThere = -2;

// The entry at path, links followed: NothingThere when nothing is there or it cannot
// be examined (a dangling link too), FolderThere for a folder, else the size in bytes.
int64_t PathSize(const std::string& path);

// The entry at path itself, a link not followed (nor waited on): NothingThere when
// nothing is there or it cannot be examined, FolderThere for a folder, else its size in
// bytes (a link's own). For paths that others can change under us.
int64_t EntrySize(const std::string& path);

// The bundle's Contents folder for an executable at X.app/Contents/MacOS/name;
// empty when the executable does not lie in such a bundle.
std::string BundleContentsFolder(const std::string& executablePath);

// Which file or folder an entry is: its device and inode.
struct FileIdentity {
    uint64_t device;
    uint64_t inode;
};

// The identity of the entry whose status is status.
FileIdentity IdentityOf(const struct stat& status);

// True when both name the same entry: the same device and inode. The one comparison of
// entries: two statuses are compared as SameIdentity(IdentityOf(one), IdentityOf(other)).
bool SameIdentity(const FileIdentity& one, const FileIdentity& other);

// As SameIdentity, and false when either is not known.
bool SameIdentity(const std::optional<FileIdentity>& one, const std::optional<FileIdentity>& other);

// True when name in the folder open at parent (a descriptor, or AT_FDCWD for a path) is,
// itself and not through a link, the very entry open at fd; false when either cannot be
// examined.
bool NamesOpenFile(int parent, const char* name, int fd);

// True when path names, itself and not through a link, a regular file owned by the user
// running the installer that neither group nor others may write, with no other name (a
// hard link that someone else made would keep it, or bring it back): a file no one else
// can have put there, changed or kept. *identity then says which file it is.
bool TrustedFile(const std::string& path, FileIdentity* identity);

// True when path still names that very file, and it is still trusted.
bool SameTrustedFile(const std::string& path, const FileIdentity& identity);

// True when path names, itself, that very file of this user with more than one name: a
// link someone made to it (macOS has no protected hard links), which takes away the trust
// (TrustedFile) though no one else can have changed the file.
bool LinkedElsewhere(const std::string& path, const FileIdentity& identity);

// What ties a record to one trusted archive: its device, inode, size and modification
// time in nanoseconds, as text, with *identity set. Empty when path is not a trusted
// archive (see TrustedFile) or cannot be examined.
std::string ArchiveFingerprint(const std::string& path, FileIdentity* identity);

// True when nothing is at path, or a regular file of this user (itself, not a link):
// a name this program may take. False for anything else (another user's file, a link,
// a folder, a device), which it must not touch: errno then ELOOP for a link, EEXIST for
// another entry, or why the path could not be examined.
bool FreeForUs(const std::string& path);

// Creates path anew, mode 0600, open for reading and writing: a regular file of this
// user already there is removed first, never reused (someone may hold it open). Returns
// the descriptor with *identity set; -1 when anything else is there (errno EEXIST, or
// ELOOP for a link) or the file cannot be made, and then nothing at path has changed.
int CreateOwnFile(const std::string& path, FileIdentity* identity);

// Removes path only while it still names that very file.
void RemoveSameFile(const std::string& path, const FileIdentity& identity);

// Renames path to newPath (a name on the same volume that nothing else can take) while
// path still names that very file; true when newPath then names it.
bool MoveSameFile(const std::string& path, const FileIdentity& identity, const std::string& newPath);

// Removes path when it is a regular file of this user (itself, not a link): that very
// file, and no other that takes its name meanwhile.
void RemoveOwnFile(const std::string& path);

// Puts a new file of this user (mode 0600) holding text at path: written under a fresh
// name beside it, flushed to the disk, renamed over path, and the folder flushed, so that
// path names the old file or the whole new one whatever happens meanwhile. False when it
// cannot be done; path is then as it was and nothing of the new file is left.
bool ReplaceOwnFile(const std::string& path, const std::string& text);

// The content of path when it is a trusted file (as TrustedFile) of at most limit
// bytes; nullopt otherwise. Reads no more than limit and one byte.
std::optional<std::string> TrustedFileText(const std::string& path, size_t limit);

// The content of name inside the folder open at folder (a descriptor, or AT_FDCWD for a
// path) when it is a regular file, itself and not a link at name, of at most limit
// bytes; nullopt otherwise. Never waits on a pipe planted there; reads no more than limit
// and one byte.
std::optional<std::string> RegularFileText(int folder, const char* name, size_t limit);

// True when path is a trusted file (as TrustedFile) whose content is exactly text.
// Reads no more than the length of text and one byte.
bool TrustedFileHolds(const std::string& path, const std::string& text);

inline constexpr char FolderMarkName[] = "mark";  // the marker file of a marked folder

// True when name is prefix followed by exactly six ASCII letters or digits: the form of
// the names MakeMarkedFolder gives.
bool MarkedFolderName(const std::string& name, const std::string& prefix);

// Six random ASCII letters or digits, as the names MakeMarkedFolder gives end; empty when
// the system gives no randomness.
std::string RandomLetters();

// Makes a new folder named prefix and six random letters or digits, of mode 0700 exactly,
// and marks it as the program's before anything else goes in: a marker file "mark" of
// this user holding markText. Its path; empty when it cannot be made, and then nothing
// is left behind.
std::string MakeMarkedFolder(const std::string& prefix, const std::string& markText);

// The marker file's descriptor (read-only, close-on-exec; the caller closes it) when the
// folder open at folder is a folder of this user of mode 0700 whose marker file is a
// trusted file (as TrustedFile) holding exactly markText, everything checked through
// descriptors; else -1.
int OpenFolderMark(int folder, const std::string& markText);

// A new marked folder (MakeMarkedFolder) named "TALVEN-" and six random characters
// inside parent (which ends with "/"); its path, or empty when none can be made.
std::string MakePrivateFolder(const std::string& parent);

// Removes every private folder in parent that MakePrivateFolder made for this user (by
// its name and its mark, checked through the descriptor it is then removed through:
// RemoveOpenedFolderTree, core/folder_removal.h), with what is in it. Only while no other
// run of this user can be using one: under the per-user lock.
void RemoveStalePrivateFolders(const std::string& parent);

// Removes the private folder at folder (from MakePrivateFolder) and everything in it, as
// RemoveFolderTree removes (core/folder_removal.h): never through a link, its mark last,
// so that what has to stay (logged) stays marked for the next start's
// RemoveStalePrivateFolders. A download's worker that is just starting may make its file
// in it meanwhile: that file goes too.
void RemovePrivateFolder(const std::string& folder);
