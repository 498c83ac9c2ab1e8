#include "core/files.h"

#include <sys/stat.h>

int64_t PathSize(const std::string& path) {
    struct stat status;
    if (stat(path.c_str(), &status) != 0) return NothingThere;
    if (S_ISDIR(status.st_mode)) return FolderThere;
    return status.st_size;
}
