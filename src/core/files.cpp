#include "core/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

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
    if (lstat(path.c_str(), &status) != 0) return false;
    if (!S_ISREG(status.st_mode) || status.st_uid != geteuid() || (status.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
        return false;
    }
    *identity = {static_cast<uint64_t>(status.st_dev), static_cast<uint64_t>(status.st_ino)};
    return true;
}

bool SameTrustedArchive(const std::string& path, const ArchiveIdentity& identity) {
    ArchiveIdentity now;
    return TrustedArchive(path, &now) && now.device == identity.device && now.inode == identity.inode;
}
