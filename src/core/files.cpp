#include "core/files.h"

#include <sys/stat.h>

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
