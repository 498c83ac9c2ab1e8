// Folder removal. Each level is opened relative to its parent's descriptor with
// O_NOFOLLOW, so a link, and a link swapped in while we work, is never followed; each is
// emptied through that descriptor and unlinked only while its name still names it.
#include "core/folder_removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/files.h"
#include "core/run_log.h"
#include "platform/folder_walk.h"

namespace {

constexpr int LoggedEntriesPerRemoval = 10;  // the run log names this many entries left, then counts them
constexpr int EmptyingPasses = 2;            // a folder filled while it was emptied is emptied once more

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
void OpenUpOwnFolder(int parent, const char* name, const struct stat& status) {
    if (!S_ISDIR(status.st_mode) || status.st_uid != geteuid() || (status.st_mode & S_IRWXU) == S_IRWXU) return;
    // AT_SYMLINK_NOFOLLOW: an entry swapped for a link meanwhile is not changed through it.
    (void)fchmodat(parent, name, (status.st_mode & 07777) | S_IRWXU, AT_SYMLINK_NOFOLLOW);
}

bool RemoveOpened(int parent, const char* name, int folder, const std::string& path, const char* last,
                  Removal* removal);

// Removes the folder name inside the folder parent (its status status), whose path is
// path, with everything in it that can go. True when the folder is gone.
bool RemoveTreeAt(int parent, const char* name, const struct stat& status, const std::string& path,
                  Removal* removal) {
    OpenUpOwnFolder(parent, name, status);
    const int folder = OpenRealFolder(parent, name);
    if (folder < 0) {
        EntryLeft(removal, path, std::strerror(errno));
        return false;
    }
    const bool removed = RemoveOpened(parent, name, folder, path, nullptr, removal);
    close(folder);
    return removed;
}

// Removes every entry of the folder open at folder (at path) but last (or nullptr), folders
// with what is in them. True when every one it met went.
bool EmptyOpened(int folder, const std::string& path, const char* last, Removal* removal) {
    bool emptied = true;
    const bool listed = WalkFolder(folder, [&](const char* name, const struct stat* status) {
        if (last != nullptr && std::strcmp(name, last) == 0) return;
        const std::string entryPath = path + "/" + name;
        if (status == nullptr) {
            EntryLeft(removal, entryPath, std::strerror(errno));
            emptied = false;
        } else if (S_ISDIR(status->st_mode)) {
            emptied = RemoveTreeAt(folder, name, *status, entryPath, removal) && emptied;
        } else if (unlinkat(folder, name, 0) != 0) {
            EntryLeft(removal, entryPath, std::strerror(errno));
            emptied = false;
        }
    });
    if (!listed) EntryLeft(removal, path, std::strerror(errno));
    return listed && emptied;
}

// Empties the folder open at folder, its entry last (or nullptr) only once all the others
// have gone, and unlinks name from parent while it still names that folder. True when the
// folder is gone.
bool RemoveOpened(int parent, const char* name, int folder, const std::string& path, const char* last,
                  Removal* removal) {
    for (int pass = 1;; ++pass) {
        // A folder with entries left is not an entry of its own to report: they are named.
        if (!EmptyOpened(folder, path, last, removal)) return false;
        if (last != nullptr && unlinkat(folder, last, 0) != 0 && errno != ENOENT) {
            EntryLeft(removal, path + "/" + last, std::strerror(errno));
            return false;
        }
        if (!NamesOpenFile(parent, name, folder)) {
            EntryLeft(removal, path, "the name no longer names the folder emptied");
            return false;
        }
        if (unlinkat(parent, name, AT_REMOVEDIR) == 0) return true;
        // Something made an entry after the walk had passed (a download's worker that was
        // just starting makes its one file so): another pass takes it.
        if (pass == EmptyingPasses || (errno != ENOTEMPTY && errno != EEXIST)) break;
    }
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

bool RemoveFolderTree(const std::string& path, const char* last) {
    const size_t slash = path.rfind('/');
    const std::string name = slash == std::string::npos ? path : path.substr(slash + 1);
    if (name.empty() || name == "." || name == "..") return false;
    const std::string parentPath = slash == std::string::npos ? "." : path.substr(0, slash + 1);
    const int parent = open(parentPath.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    const int folder = OpenRealFolder(parent, name.c_str());
    bool removed = false;
    if (folder >= 0) {
        removed = RemoveOpenedFolderTree(parent, name, folder, path, last);
        close(folder);
    } else if (errno == ENOENT) {
        removed = true;  // nothing there: nothing of it stays
    } else {
        Removal removal;
        EntryLeft(&removal, path, std::strerror(errno));
    }
    if (parent >= 0) close(parent);
    return removed;
}
