#include "core/files.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>

namespace {

/* True for a regular file of this user that neither group nor others may write. */
bool TrustedStatus(const struct stat& status) {
    return S_ISREG(status.st_mode) && status.st_uid == geteuid() && (status.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

ArchiveIdentity IdentityOf(const struct stat& status) {
    return {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
}

bool SameIdentity(const ArchiveIdentity& one, const ArchiveIdentity& other) {
    return one.device == other.device && one.inode == other.inode;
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

}  // namespace

int64_t PathSize(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return NothingThere;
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

bool TrustedArchive(const std::string& path, ArchiveIdentity* identity) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0 || !TrustedStatus(status)) return false;
    *identity = IdentityOf(status);
    return true;
}

bool SameTrustedArchive(const std::string& path, const ArchiveIdentity& identity) {
    ArchiveIdentity now;
    return TrustedArchive(path, &now) && SameIdentity(now, identity);
}

std::string ArchiveFingerprint(const std::string& path, ArchiveIdentity* identity) {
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
    return S_ISREG(status.st_mode) && status.st_uid == geteuid();
}

int CreateOwnFile(const std::string& path, ArchiveIdentity* identity) {
    if (!FreeForUs(path) || (unlink(path.c_str()) != 0 && errno != ENOENT)) return -1;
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

void RemoveSameFile(const std::string& path, const ArchiveIdentity& identity) {
    struct stat now;
    if (lstat(path.c_str(), &now) == 0 && SameIdentity(IdentityOf(now), identity)) unlink(path.c_str());
}

bool WriteOwnFile(const std::string& path, const std::string& text) {
    ArchiveIdentity identity;
    const int fd = CreateOwnFile(path, &identity);
    if (fd < 0) return false;
    const bool written = WriteAll(fd, text.data(), text.size());
    // Removed while still open, so that its inode cannot have been reused meanwhile.
    if (!written) RemoveSameFile(path, identity);
    if (close(fd) != 0 && written) {
        RemoveSameFile(path, identity);
        return false;
    }
    return written;
}

bool TrustedFileText(const std::string& path, size_t length, std::string* text) {
    ArchiveIdentity identity;
    if (!TrustedArchive(path, &identity)) return false;
    const int fd = open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return false;
    struct stat status;
    const bool same = fstat(fd, &status) == 0 && TrustedStatus(status) && SameIdentity(IdentityOf(status), identity) &&
                      status.st_size == static_cast<off_t>(length);
    std::string content(length + 1, '\0');  // one byte more: a file that grew meanwhile is seen
    size_t got = 0;
    while (same && got < content.size()) {
        const ssize_t n = read(fd, content.data() + got, content.size() - got);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += static_cast<size_t>(n);
    }
    close(fd);
    if (!same || got != length) return false;
    content.resize(length);
    *text = std::move(content);
    return true;
}

bool TrustedFileHolds(const std::string& path, const std::string& text) {
    std::string content;
    return TrustedFileText(path, text.size(), &content) && content == text;
}

std::string MakePrivateFolder(const std::string& parent) {
    std::string pattern = parent + "TALVEN-XXXXXX";
    if (mkdtemp(pattern.data()) == nullptr) return {};  // mode 0700
    return pattern;
}

void RemovePrivateFolder(const std::string& folder) {
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
