#include "core/files.h"

#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <vector>

#include "core/folder_removal.h"
#include "platform/file_system.h"
#include "platform/folder_walk.h"

namespace {

constexpr size_t MarkedFolderRandomLength = 6;  // the XXXXXX of mkdtemp
constexpr char PrivateFolderPrefix[] = "TALVEN-";
constexpr char PrivateFolderMark[] = "TalvenInstaller archive folder\n";

/* True for a regular file of this user that neither group nor others may write. */
bool TrustedStatus(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_uid == geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0 &&
           status.st_nlink == 1;
}

/* Opens a new file of mode 0600 (less the umask) named prefix and six random letters or digits,
   close-on-exec from the start, so that no child started from another thread meanwhile gets
   it. Returns its descriptor and sets *path, or -1 when no name could be made. */
int CreateFreshFile(const std::string& prefix, std::string* path) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const std::string letters = RandomLetters();
        if (letters.empty()) return -1;
        std::string name = prefix + letters;
        const int fd = open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
        if (fd >= 0) {
            *path = std::move(name);
            return fd;
        }
        if (errno != EEXIST) return -1;
    }
    return -1;
}

/* Writes all of length bytes; false on any failure. */
bool WriteAll(int fd, const char* data, size_t length) {
    while (length > 0) {
        const ssize_t n = write(fd, data, length);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        data += n;
        length -= static_cast<size_t>(n);
    }
    return true;
}

/* Up to limit bytes read from fd at its position, fewer when it ends first. */
std::string ReadUpTo(int fd, size_t limit) {
    std::string content(limit, '\0');
    size_t got = 0;
    while (got < content.size()) {
        const ssize_t n = read(fd, content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    content.resize(got);
    return content;
}

}  // namespace

FileIdentity IdentityOf(const struct stat& status) {
    return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

bool SameIdentity(const FileIdentity& one, const FileIdentity& other) {
    return one.device == other.device && one.inode == other.inode;
}

bool SameIdentity(const std::optional<FileIdentity>& one, const std::optional<FileIdentity>& other) {
    return one && other && SameIdentity(*one, *other);
}

bool NamesOpenFile(int parent, const char* name, int fd) {
    struct stat opened;
    struct stat named;
    return fstat(fd, &opened) == 0 && fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           SameIdentity(IdentityOf(opened), IdentityOf(named));
}

int64_t PathSize(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return NothingThere;
    if (S_ISDIR(status.st_mode)) return FolderThere;
    return status.st_size;
}

int64_t EntrySize(const std::string& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return NothingThere;
    if (S_ISDIR(status.st_mode)) return FolderThere;
    return status.st_size;
}

std::string BundleContentsFolder(const std::string& executablePath) {
    const std::filesystem::path executable(executablePath);
    const std::filesystem::path macos = executable.parent_path();
    const std::filesystem::path contents = macos.parent_path();
    const std::filesystem::path bundle = contents.parent_path();
    if (executable.empty() || macos.filename() != "MacOS" || contents.filename() != "Contents" ||
        bundle.extension() != ".app") {
        return {};
    }
    return contents.string();
}

bool TrustedFile(const std::string& path, FileIdentity* identity) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0 || !TrustedStatus(status)) return false;
    *identity = IdentityOf(status);
    return true;
}

bool SameTrustedFile(const std::string& path, const FileIdentity& identity) {
    FileIdentity now;
    return TrustedFile(path, &now) && SameIdentity(now, identity);
}

bool LinkedElsewhere(const std::string& path, const FileIdentity& identity) {
    struct stat status;
    return lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid() &&
           status.st_nlink > 1 && SameIdentity(IdentityOf(status), identity);
}

std::string ArchiveFingerprint(const std::string& path, FileIdentity* identity) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0 || !TrustedStatus(status)) return {};
    // The modification time to the nanosecond, which struct stat names differently on
    // each system; no one else can swap the trusted file under this path meanwhile.
    std::error_code error;
    const auto modified = std::filesystem::last_write_time(path, error);
    if (error) return {};
    *identity = IdentityOf(status);
    const auto nanoseconds = std::chrono::duration_cast<std::chrono::nanoseconds>(modified.time_since_epoch());
    return std::to_string(identity->device) + " " + std::to_string(identity->inode) + " " +
           std::to_string(status.st_size) + " " + std::to_string(nanoseconds.count());
}

bool FreeForUs(const std::string& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return errno == ENOENT;
    if (S_ISREG(status.st_mode) && status.st_uid == geteuid()) return true;
    errno = S_ISLNK(status.st_mode) ? ELOOP : EEXIST;
    return false;
}

int CreateOwnFile(const std::string& path, FileIdentity* identity) {
    if (!FreeForUs(path)) return -1;
    if (unlink(path.c_str()) != 0 && errno != ENOENT) return -1;
    // O_EXCL: if anything took the name meanwhile, the open fails rather than follow it.
    const int fd = open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) return -1;
    struct stat status;
    if (fstat(fd, &status) == 0) {
        *identity = IdentityOf(status);
        return fd;
    }
    close(fd);
    unlink(path.c_str());
    return -1;
}

void RemoveSameFile(const std::string& path, const FileIdentity& identity) {
    struct stat now;
    if (lstat(path.c_str(), &now) == 0 && SameIdentity(IdentityOf(now), identity)) unlink(path.c_str());
}

bool MoveSameFile(const std::string& path, const FileIdentity& identity, const std::string& newPath) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0 || !SameIdentity(IdentityOf(status), identity)) return false;
    if (std::rename(path.c_str(), newPath.c_str()) != 0) return false;
    return lstat(newPath.c_str(), &status) == 0 && SameIdentity(IdentityOf(status), identity);
}

void RemoveOwnFile(const std::string& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && status.st_uid == geteuid()) {
        RemoveSameFile(path, IdentityOf(status));
    }
}

bool ReplaceOwnFile(const std::string& path, const std::string& text) {
    std::string temporary;
    const int fd = CreateFreshFile(path + ".", &temporary);
    if (fd < 0) return false;
    struct stat made;
    const bool identified = fstat(fd, &made) == 0;
    bool replaced =
        identified && WriteAll(fd, text.data(), text.size()) && FlushToDisk({fd}, fd) != FlushResult::Failed;
    // Removed while still open, so that its inode cannot have been reused meanwhile.
    if (!replaced && identified) RemoveSameFile(temporary, IdentityOf(made));
    if (close(fd) != 0 && replaced) {
        RemoveSameFile(temporary, IdentityOf(made));
        replaced = false;
    }
    if (!replaced) return false;
    if (std::rename(temporary.c_str(), path.c_str()) != 0) {
        RemoveSameFile(temporary, IdentityOf(made));
        return false;
    }
    // The new name on the disk: the folder flushed, the drive's cache emptied through the
    // file, a regular file of the volume.
    const size_t slash = path.rfind('/');
    const int folder = open(slash == std::string::npos ? "." : path.substr(0, slash + 1).c_str(),
                            O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int file = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    const bool flushed = folder >= 0 && file >= 0 && FlushToDisk({folder}, file) != FlushResult::Failed;
    for (const int opened : {folder, file}) {
        if (opened >= 0) close(opened);
    }
    return flushed;
}

std::optional<std::string> TrustedFileText(const std::string& path, size_t limit) {
    FileIdentity identity;
    if (!TrustedFile(path, &identity)) return std::nullopt;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat status;
    const bool same = fstat(fd, &status) == 0 && TrustedStatus(status) && SameIdentity(IdentityOf(status), identity) &&
                      status.st_size >= 0 && static_cast<uint64_t>(status.st_size) <= limit;
    std::string content = same ? ReadUpTo(fd, limit + 1) : std::string();
    close(fd);
    if (!same || content.size() > limit) return std::nullopt;
    return content;
}

std::optional<std::string> RegularFileText(int folder, const char* name, size_t limit) {
    const int fd = openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    struct stat status;
    const bool regular = fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_size >= 0 &&
                         static_cast<uint64_t>(status.st_size) <= limit;
    std::string content = regular ? ReadUpTo(fd, limit + 1) : std::string();
    close(fd);
    if (!regular || content.size() > limit) return std::nullopt;
    return content;
}

bool TrustedFileHolds(const std::string& path, const std::string& text) {
    return TrustedFileText(path, text.size()) == text;
}

std::string RandomLetters() {
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    unsigned char random[MarkedFolderRandomLength];
    if (getentropy(random, sizeof random) != 0) return {};
    std::string letters;
    for (const unsigned char byte : random) letters += Letters[byte % (sizeof Letters - 1)];
    return letters;
}

bool MarkedFolderName(const std::string& name, const std::string& prefix) {
    if (name.size() != prefix.size() + MarkedFolderRandomLength || !name.starts_with(prefix)) return false;
    for (size_t at = prefix.size(); at < name.size(); ++at) {
        const char c = name[at];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

std::string MakeMarkedFolder(const std::string& prefix, const std::string& markText) {
    std::string folder = prefix + std::string(MarkedFolderRandomLength, 'X');
    if (mkdtemp(folder.data()) == nullptr) return {};
    // mkdtemp gives 0700 less the umask: set exactly the mode the mark is known by.
    if (chmod(folder.c_str(), 0700) != 0 || !ReplaceOwnFile(folder + "/" + FolderMarkName, markText)) {
        RemoveFolderTree(folder);
        return {};
    }
    return folder;
}

int OpenFolderMark(int folder, const std::string& markText) {
    struct stat status;
    if (fstat(folder, &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != geteuid() ||
        (status.st_mode & 07777) != 0700) {
        return -1;
    }
    // O_NONBLOCK: a pipe under the name never holds the open up.
    const int mark = openat(folder, FolderMarkName, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (mark < 0) return -1;
    struct stat markStatus;
    if (fstat(mark, &markStatus) == 0 && TrustedStatus(markStatus) && ReadUpTo(mark, markText.size() + 1) == markText) {
        return mark;
    }
    close(mark);
    return -1;
}

std::string MakePrivateFolder(const std::string& parent) {
    return MakeMarkedFolder(parent + PrivateFolderPrefix, PrivateFolderMark);
}

void RemoveStalePrivateFolders(const std::string& parent) {
    const int folder = open(parent.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder < 0) return;
    // Named first, removed after: the listing does not meet its own removals.
    std::vector<std::string> named;
    ListFolder(folder, [&named](const char* name) {
        if (MarkedFolderName(name, PrivateFolderPrefix)) named.emplace_back(name);
    });
    for (const std::string& name : named) {
        const int stale = OpenRealFolder(folder, name.c_str());
        const int mark = stale < 0 ? -1 : OpenFolderMark(stale, PrivateFolderMark);
        if (mark >= 0) RemoveOpenedFolderTree(folder, name, stale, parent + name, FolderMarkName);
        for (const int opened : {mark, stale}) {
            if (opened >= 0) close(opened);
        }
    }
    close(folder);
}

void RemovePrivateFolder(const std::string& folder) {
    // The worker makes nothing after its one file, and nothing at all once the folder is
    // gone; the file it makes while the folder is emptied is taken by the removal's next
    // pass over the folder.
    RemoveFolderTree(folder, FolderMarkName);
}
