// Folder removal. Each level is opened relative to its parent's descriptor with
// O_NOFOLLOW, so a link, and a link swapped in while we work, is never followed; each is
// emptied through that descriptor and unlinked only while its name still names it.
#include "install/folders.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/run_log.h"

namespace {

constexpr int LoggedEntriesPerRemoval = 10;  // the run log names this many entries left, then counts them

// What one removal had to leave behind.
struct Removal {
    int entriesLeft = 0;
};

/* Notes an entry that stays, naming it in the run log while few have stayed. */
void EntryLeft(Removal* removal, const std::string& path, const char* reason) {
    if (++removal->entriesLeft <= LoggedEntriesPerRemoval) {
        LogEvent("removal: could not remove %s: %s", LogQuoted(path).c_str(), reason);
    }
}

/* Gives a folder of ours the user's read, write and search rights; a folder of someone
   else, or one already open to us, is left as it is. */
void OpenUpOwnFolder(int parent, const char* name) {
    struct stat status;
    if (fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(status.st_mode) ||
        status.st_uid != geteuid() || (status.st_mode & S_IRWXU) == S_IRWXU) {
        return;
    }
    // AT_SYMLINK_NOFOLLOW: an entry swapped for a link meanwhile is not changed through it.
    (void)fchmodat(parent, name, (status.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
}

bool RemoveOpened(int parent, const char* name, int folder, const std::string& path, const char* last,
                  Removal* removal);

// Removes the folder name inside the folder parent, whose path is path, with everything
// in it that can go. True when the folder is gone.
bool RemoveTreeAt(int parent, const char* name, const std::string& path, Removal* removal) {
    OpenUpOwnFolder(parent, name);
    const int folder = openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) {
        EntryLeft(removal, path, std::strerror(errno));
        return false;
    }
    const bool removed = RemoveOpened(parent, name, folder, path, nullptr, removal);
    close(folder);
    return removed;
}

// Empties the folder open at folder, its entry last (or nullptr) only once all the others
// have gone, and unlinks name from parent while it still names that folder. True when the
// folder is gone.
bool RemoveOpened(int parent, const char* name, int folder, const std::string& path, const char* last,
                  Removal* removal) {
    const int listed = dup(folder);
    DIR* listing = listed < 0 ? nullptr : fdopendir(listed);
    if (listing == nullptr) {
        EntryLeft(removal, path, std::strerror(errno));
        if (listed >= 0) close(listed);
        return false;
    }
    rewinddir(listing);  // the copy shares the folder's position with the caller's descriptor
    bool emptied = true;
    while (const dirent* entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        if (last != nullptr && std::strcmp(entry->d_name, last) == 0) continue;
        const std::string entryPath = path + "/" + entry->d_name;
        struct stat status;
        if (fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            EntryLeft(removal, entryPath, std::strerror(errno));
            emptied = false;
        } else if (S_ISDIR(status.st_mode)) {
            emptied = RemoveTreeAt(folder, entry->d_name, entryPath, removal) && emptied;
        } else if (unlinkat(folder, entry->d_name, 0) != 0) {
            EntryLeft(removal, entryPath, std::strerror(errno));
            emptied = false;
        }
    }
    closedir(listing);
    // A folder with entries left is not an entry of its own to report: they are named.
    if (!emptied) return false;
    if (last != nullptr && unlinkat(folder, last, 0) != 0 && errno != ENOENT) {
        EntryLeft(removal, path + "/" + last, std::strerror(errno));
        return false;
    }
    struct stat opened;
    struct stat named;
    if (fstat(folder, &opened) != 0 || fstatat(parent, name, &named, AT_SYMLINK_NOFOLLOW) != 0 ||
        opened.st_dev != named.st_dev || opened.st_ino != named.st_ino) {
        EntryLeft(removal, path, "the name no longer names the folder emptied");
        return false;
    }
    if (unlinkat(parent, name, AT_REMOVEDIR) == 0) return true;
    EntryLeft(removal, path, std::strerror(errno));
    return false;
}

}  // namespace

bool RemoveOpenedFolderTree(int parent, const std::string& name, int folder, const std::string& path,
                            const char* last) {
    Removal removal;
    const bool removed = RemoveOpened(parent, name.c_str(), folder, path, last, &removal);
    if (removal.entriesLeft > LoggedEntriesPerRemoval) {
        LogEvent("removal: %d entries of %s could not be removed", removal.entriesLeft, LogQuoted(path).c_str());
    }
    return removed;
}
