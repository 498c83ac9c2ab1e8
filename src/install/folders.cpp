// Folder removal. Each level is opened relative to its parent's descriptor with
// O_NOFOLLOW, so a link, and a link swapped in while we work, is never followed.
#include "install/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>

namespace {

// Removes the folder name inside the folder parent (a descriptor, or AT_FDCWD) with
// everything in it; the first failure stops. True when the folder is gone.
bool RemoveTreeAt(int parent, const char* name) {
    const int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return false;
    DIR* listing = fdopendir(folder);
    if (listing == nullptr) {
        close(folder);
        return false;
    }
    bool removed = true;
    while (removed) {
        const dirent* entry = readdir(listing);
        if (entry == nullptr) break;
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        struct stat status;
        if (fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            removed = false;
        } else if (S_ISDIR(status.st_mode)) {
            removed = RemoveTreeAt(folder, entry->d_name);
        } else {
            removed = unlinkat(folder, entry->d_name, 0) == 0;
        }
    }
    closedir(listing);
    return removed && unlinkat(parent, name, AT_REMOVEDIR) == 0;
}

}  // namespace

bool RemoveFolderTree(const std::string& path) {
    // A final "/" would make the system follow a link at path: drop it.
    const size_t last = path.find_last_not_of('/');
    const std::string folder = last == std::string::npos ? path : path.substr(0, last + 1);
    return RemoveTreeAt(AT_FDCWD, folder.c_str());
}
