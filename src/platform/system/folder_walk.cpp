// The folder walk (folder_walk.h): POSIX on every system.
#include "platform/folder_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

int OpenRealFolder(int parent, const char* name) {
    // An absolute name would open whatever the parent, a failed open's -1 included.
    if (parent == -1) {
        errno = EBADF;
        return -1;
    }
    return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

bool ListFolder(int folder, const std::function<void(const char* name)>& visit) {
    // The listing reads through a copy, which closedir closes; the caller's stays open.
    const int listed = dup(folder);
    DIR* listing = listed < 0 ? nullptr : fdopendir(listed);
    if (listing == nullptr) {
        const int error = errno;
        if (listed >= 0) close(listed);
        errno = error;
        return false;
    }
    rewinddir(listing);  // the copy shares the folder's position with the caller's descriptor
    while (const dirent* entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) visit(entry->d_name);
    }
    closedir(listing);
    return true;
}

bool WalkFolder(int folder, const std::function<void(const char* name, const struct stat* status)>& visit) {
    return ListFolder(folder, [&](const char* name) {
        struct stat status;
        const bool examined = fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) == 0;
        visit(name, examined ? &status : nullptr);
    });
}
