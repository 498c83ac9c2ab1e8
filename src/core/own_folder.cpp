#include "core/own_folder.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <set>

#include "core/run_log.h"
#include "platform/folder_walk.h"
#include "platform/places.h"

namespace {

constexpr mode_t OwnFolderMode = 0700;
constexpr int MaxLinksFollowed = 40;  // as the system's own limit on a path's links

/* Why the folder above ours with this status lets someone else change what lies below
   it, or nullptr when it does not. */
const char* AboveFault(const struct stat& status) {
    if (status.st_uid != geteuid() && status.st_uid != 0) return "belongs to another user";
    if ((status.st_mode & (S_IWGRP | S_IWOTH)) != 0 && (status.st_mode & S_ISVTX) == 0) {
        return "is writable by others";
    }
    return nullptr;
}

/* Why our own folder with this status is not fit, or nullptr when it is. */
const char* OwnFault(const struct stat& status) {
    if (status.st_uid != geteuid()) return "belongs to another user";
    if ((status.st_mode & 07777) != OwnFolderMode) return "is not of mode 0700";
    return nullptr;
}

/* Opens name in the folder open at parent as a folder itself, making it (mode 0700
   exactly, its name flushed in parent) when nothing is there. -1 with errno otherwise,
   a flush of parent that failed included (the folder made then stays). */
int OpenOrMakeFolder(int parent, const char* name) {
    int fd = OpenRealFolder(parent, name);
    if (fd >= 0 || errno != ENOENT) return fd;
    if (mkdirat(parent, name, OwnFolderMode) != 0 && errno != EEXIST) return -1;
    fd = OpenRealFolder(parent, name);
    if (fd < 0) return -1;
    // The umask may have taken bits away: the mode is the one the check asks for. A
    // folder someone else made in between is theirs, and the check refuses it.
    struct stat made;
    if (fstat(fd, &made) == 0 && made.st_uid == geteuid()) (void)fchmod(fd, OwnFolderMode);
    // The name on the disk before anything in the folder is flushed, so that a power cut
    // cannot take away a file flushed into it, folder and all: a name that cannot be
    // flushed is a folder not made.
    if (fsync(parent) != 0) {
        const int error = errno;
        close(fd);
        errno = error;
        return -1;
    }
    return fd;
}

}  // namespace

int OpenOwnFolder(const std::string& folder, std::string* problem) {
    if (!folder.starts_with('/')) {
        *problem = folder + " is not an absolute path";
        return -1;
    }
    int current = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    std::string reached = "";  // the folder current stands for, for the messages
    std::string rest = folder;   // what is left to walk
    int links = 0;
    while (current >= 0) {
        struct stat status;
        const size_t at = rest.find_first_not_of('/');
        const bool last = at == std::string::npos;
        const char* fault = fstat(current, &status) != 0 ? "cannot be examined"
                            : last                      ? OwnFault(status)
                                                        : AboveFault(status);
        if (fault != nullptr) {
            *problem = (reached.empty() ? "/" : reached) + " " + fault;
            break;
        }
        if (last) return current;
        const size_t end = std::min(rest.find('/', at), rest.size());
        const std::string name = rest.substr(at, end - at);
        rest.erase(0, end);
        int next = OpenOrMakeFolder(current, name.c_str());
        const int error = errno;
        // A link above the folder (/var to private/var on macOS, a home moved elsewhere) is
        // followed when only the user or root can have made it: it lies in a folder just
        // found fit, and is theirs. The folder itself is never reached through a link.
        struct stat link;
        char target[PATH_MAX];
        ssize_t length = -1;
        if (next < 0 && (error == ELOOP || error == ENOTDIR) && rest.find_first_not_of('/') != std::string::npos &&
            fstatat(current, name.c_str(), &link, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(link.st_mode) &&
            (link.st_uid == geteuid() || link.st_uid == 0) && ++links <= MaxLinksFollowed) {
            length = readlinkat(current, name.c_str(), target, sizeof target);
        }
        if (length > 0 && static_cast<size_t>(length) < sizeof target) {
            rest = std::string(target, static_cast<size_t>(length)) + "/" + rest;
            if (target[0] == '/') {
                close(current);
                current = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
                reached.clear();
            }
            continue;
        }
        reached += "/" + name;
        if (next < 0) {
            *problem = reached + (error == ENOTDIR || error == ELOOP
                                      ? std::string(" is no folder, or a link")
                                      : std::string(" cannot be opened or made: ") + std::strerror(error));
        }
        close(current);
        current = next;
    }
    if (current >= 0) close(current);
    if (problem->empty()) *problem = "/ cannot be opened";
    return -1;
}

std::string UsableOwnFolder(const std::string& folder, const char* what) {
    if (folder.empty()) return folder;
    std::string problem;
    const int fd = OpenOwnFolder(folder, &problem);
    if (fd >= 0) {
        close(fd);
        return folder;
    }
    // Said once per folder and use: the lock, the note and the memory each ask for the
    // state folder, the memory perhaps on a thread of its own.
    static std::mutex lock;
    static std::set<std::string> told;
    const std::lock_guard<std::mutex> guard(lock);
    if (told.insert(std::string(what) + " " + folder).second) {
        std::fprintf(stderr, "TALVEN installer: %s %s not used, going on without it: %s\n", what, folder.c_str(),
                     problem.c_str());
        LogEvent("start: %s %s not used: %s", what, LogQuoted(folder).c_str(), LogQuoted(problem).c_str());
    }
    return {};
}

std::string UsableStateFolder() {
    return UsableOwnFolder(StateFolder(), "state folder");
}
