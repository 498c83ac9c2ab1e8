// The staging folder: made, judged, swapped in and cleared away.
//
// Layout: INSTALL/.TalvenLauncher.app.staging-XXXXXX/ (mode 0700) holds the mark "mark",
// the unpacker's destination "unpacked/", and "TalvenLauncher.app" where the old bundle
// waits between the two renames of a swap without an atomic exchange. An installation
// ended at any point leaves at most these, which the next one recovers. Recovery and
// removal open the folder once and work through that descriptor: its name may be taken
// by another entry meanwhile (a co-writer of the install folder), never what it names.
#include "install/staging.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string_view>
#include <vector>

#include "core/fault_points.h"
#include "core/files.h"
#include "core/locks.h"
#include "core/run_log.h"
#include "core/settings.h"
#include "install/bundle_info.h"
#include "install/folders.h"
#include "platform/system.h"

namespace {

constexpr char UnpackedName[] = "unpacked";
constexpr char StagingMarkText[] = "TalvenInstaller staging folder\n";

// The name of staging folders up to their random part.
std::string StagingPrefix() {
    return std::string(".") + LauncherBundleName + ".staging-";
}

// The launcher program's name: the bundle's name without ".app".
std::string LauncherProgramName() {
    const std::string_view bundle = LauncherBundleName;
    return std::string(bundle.substr(0, bundle.rfind(".app")));
}

// The folder name inside the folder parent (a descriptor or AT_FDCWD), itself and not a
// link; -1 when it is not there as such or parent is -1.
int OpenRealFolder(int parent, const char* name) {
    if (parent == -1) return -1;
    return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

// The names in the folder open at folder, without "." and "..", as far as it can be
// listed; the descriptor stays the caller's.
std::vector<std::string> EntryNamesAt(int folder) {
    std::vector<std::string> names;
    const int listed = dup(folder);
    DIR* listing = listed < 0 ? nullptr : fdopendir(listed);
    if (listing == nullptr) {
        if (listed >= 0) close(listed);
        return names;
    }
    while (const dirent* entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names.emplace_back(entry->d_name);
        }
    }
    closedir(listing);
    return names;
}

// The names in a folder, as far as it can be listed.
std::vector<std::string> EntryNames(const std::string& folder) {
    const int opened = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (opened < 0) return {};
    std::vector<std::string> names = EntryNamesAt(opened);
    close(opened);
    return names;
}

// True when no entry at all is at name in the folder parent (a descriptor or AT_FDCWD):
// a dangling link counts as an entry.
bool NothingAt(int parent, const char* name) {
    struct stat status;
    return fstatat(parent, name, &status, AT_SYMLINK_NOFOLLOW) != 0 && errno == ENOENT;
}

// True when errno says that the system or the file system lacks a kind of rename (some
// answer "not supported" rather than ENOSYS or EINVAL).
bool RenameUnsupported(int error) {
    return error == ENOSYS || error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP;
}

// A staging folder opened for recovery or removal: the folder itself, opened once, and
// its mark, locked.
struct OpenedStaging {
    int folder = -1;
    int mark = -1;
};

void CloseStaging(const OpenedStaging& staging) {
    if (staging.mark >= 0) close(staging.mark);
    if (staging.folder >= 0) close(staging.folder);
}

// What opening an entry as a staging folder found.
enum class StagingAccess {
    Ours,     // a staging folder of ours, its mark locked by us
    NotOurs,  // anything else: not to be touched
    InUse,    // ours, but another open file holds its mark's lock: an unpacker still writes there
};

// Opens the entry name of the folder open at install as a staging folder of ours (its
// name's form, a folder itself, of this user, mode 0700, with its mark; all checked
// through the descriptor) and locks its mark, unless heldMark (or -1) is the lock of that
// very mark already. Ours: *staging holds both descriptors, for the caller to close.
StagingAccess OpenStaging(int install, const std::string& name, int heldMark, OpenedStaging* staging) {
    if (!MarkedFolderName(name, StagingPrefix())) return StagingAccess::NotOurs;
    staging->folder = OpenRealFolder(install, name.c_str());
    staging->mark = staging->folder < 0 ? -1 : OpenFolderMark(staging->folder, StagingMarkText);
    if (staging->mark < 0) {
        CloseStaging(*staging);
        *staging = {};
        return StagingAccess::NotOurs;
    }
    struct stat mark;
    struct stat held;
    const bool ownLock = heldMark >= 0 && fstat(staging->mark, &mark) == 0 && fstat(heldMark, &held) == 0 &&
                         mark.st_dev == held.st_dev && mark.st_ino == held.st_ino;
    if (ownLock || LockOpenFile(staging->mark)) return StagingAccess::Ours;
    CloseStaging(*staging);
    *staging = {};
    return StagingAccess::InUse;
}

// Recovers the opened staging folder name of the install folder open at install (whose
// path is installFolder): the old bundle it holds aside goes back when the bundle's place
// is free, then the folder goes. True when it is gone.
bool RecoverStaging(int install, const std::string& installFolder, const std::string& name,
                    const OpenedStaging& staging) {
    const std::string path = installFolder + name;
    // Ended between the two renames of a swap: the old bundle goes back first, and its
    // staging folder stays unless the bundle's place is known to be taken.
    if (!NothingAt(staging.folder, LauncherBundleName)) {
        struct stat installed;
        const bool placeTaken = fstatat(install, LauncherBundleName, &installed, AT_SYMLINK_NOFOLLOW) == 0;
        const bool placeFree = !placeTaken && errno == ENOENT;
        const bool putBack = placeFree && !FaultInjected("put back") &&
                             renameat(staging.folder, LauncherBundleName, install, LauncherBundleName) == 0;
        if (!placeTaken && !putBack) {
            LogEvent("installation: recovery could not put the old bundle back from %s, kept", LogQuoted(path).c_str());
            return false;
        }
        if (putBack) LogEvent("installation: recovery put the old bundle back");
    }
    return RemoveOpenedFolderTree(install, name, staging.folder, path, FolderMarkName);
}

// Calls visit for every entry under the folder (a descriptor), links never followed; a
// folder's visit comes before its entries are read, so that it may open the folder up.
// Entries that vanish or cannot be opened meanwhile are passed over.
void VisitTree(int folder, const std::function<void(int parent, const char* name, const struct stat& status)>& visit) {
    const int listed = dup(folder);
    DIR* listing = listed < 0 ? nullptr : fdopendir(listed);
    if (listing == nullptr) {
        if (listed >= 0) close(listed);
        return;
    }
    while (const dirent* entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") == 0 || std::strcmp(entry->d_name, "..") == 0) continue;
        struct stat status;
        if (fstatat(folder, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) continue;
        visit(folder, entry->d_name, status);
        if (!S_ISDIR(status.st_mode)) continue;
        const int inner = openat(folder, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (inner < 0) continue;
        VisitTree(inner, visit);
        close(inner);
    }
    closedir(listing);
}

// Whether an unpacked top-level entry other than the bundle goes into the install
// folder: hidden names (our staging folders' among them) and the Finder's __MACOSX never.
bool PlacedByRule(const std::string& name) {
    return !name.starts_with('.') && name != "__MACOSX";
}

constexpr int LoggedEntriesNotPlaced = 10;  // the run log names this many, then counts them

}  // namespace

uint64_t StagedBytes(const std::string& staging) {
    const int unpacked = OpenRealFolder(AT_FDCWD, UnpackedFolder(staging).c_str());
    if (unpacked < 0) return 0;
    uint64_t bytes = 0;
    VisitTree(unpacked, [&bytes](int, const char*, const struct stat& status) {
        if (S_ISREG(status.st_mode)) bytes += static_cast<uint64_t>(status.st_size);
    });
    close(unpacked);
    return bytes;
}

bool NormaliseStagedModes(const std::string& staging) {
    const int unpacked = OpenRealFolder(AT_FDCWD, UnpackedFolder(staging).c_str());
    if (unpacked < 0) return false;
    bool normalised = true;
    VisitTree(unpacked, [&normalised](int parent, const char* name, const struct stat& status) {
        if (S_ISLNK(status.st_mode)) return;  // a link's own mode means nothing
        const mode_t mode = status.st_mode & 07777;
        mode_t safe = mode & ~(S_ISUID | S_ISGID | S_IWGRP | S_IWOTH);
        // Folders open to the user, files readable by the user: the flush opens every one.
        safe |= S_ISDIR(status.st_mode) ? S_IRWXU : S_IRUSR;
        // Nobody else can swap an entry inside our private staging folder for a link.
        if (safe != mode && fchmodat(parent, name, safe, 0) != 0) normalised = false;
    });
    close(unpacked);
    return normalised;
}

bool RecoverInterruptedInstallation(const std::string& installFolder) {
    const int install = open(installFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (install < 0) return true;  // no folder, nothing of ours in it
    bool clean = true;
    for (const std::string& name : EntryNamesAt(install)) {
        OpenedStaging staging;
        const StagingAccess access = OpenStaging(install, name, -1, &staging);
        if (access == StagingAccess::InUse) {
            LogEvent("installation: recovery left %s alone, its mark is locked: an unpacker still writes there",
                     LogQuoted(installFolder + name).c_str());
            clean = false;
        } else if (access == StagingAccess::Ours) {
            clean = RecoverStaging(install, installFolder, name, staging) && clean;
            CloseStaging(staging);
        }
    }
    close(install);
    return clean;
}

std::string MakeStagingFolder(const std::string& installFolder, int* markLock) {
    *markLock = -1;
    const std::string staging = MakeMarkedFolder(installFolder + StagingPrefix(), StagingMarkText);
    if (staging.empty()) return {};
    const int folder = OpenRealFolder(AT_FDCWD, staging.c_str());
    const int mark = folder < 0 ? -1 : OpenFolderMark(folder, StagingMarkText);
    const bool made = mark >= 0 && LockOpenFile(mark) && mkdirat(folder, UnpackedName, 0700) == 0;
    if (folder >= 0) close(folder);
    if (!made) {
        RemoveStagingFolder(staging, mark);
        if (mark >= 0) close(mark);
        return {};
    }
    *markLock = mark;
    return staging;
}

bool RemoveStagingFolder(const std::string& staging, int markLock) {
    const size_t slash = staging.rfind('/');
    if (slash == std::string::npos) return false;
    const std::string installFolder = staging.substr(0, slash + 1);
    const std::string name = staging.substr(slash + 1);
    const int install = open(installFolder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    OpenedStaging opened;
    const StagingAccess access = install < 0 ? StagingAccess::NotOurs : OpenStaging(install, name, markLock, &opened);
    bool removed = false;
    if (access == StagingAccess::Ours) {
        removed = RemoveOpenedFolderTree(install, name, opened.folder, staging, FolderMarkName);
        CloseStaging(opened);
    } else {
        LogEvent("removal: %s left, %s", LogQuoted(staging).c_str(),
                 access == StagingAccess::InUse ? "its mark is locked by another" : "no staging folder of ours there");
    }
    if (install >= 0) close(install);
    return removed;
}

std::string UnpackedFolder(const std::string& staging) {
    return staging + "/" + UnpackedName;
}

bool StagedBundleComplete(const std::string& staging) {
    // Each level opened from the one above without following a link: a link anywhere
    // (to the installed bundle's parts, say) makes the bundle incomplete.
    const int unpacked = OpenRealFolder(AT_FDCWD, UnpackedFolder(staging).c_str());
    const int bundle = OpenRealFolder(unpacked, LauncherBundleName);
    const int contents = OpenRealFolder(bundle, "Contents");
    const int programs = OpenRealFolder(contents, "MacOS");
    struct stat plist;
    struct stat program;
    const bool complete = programs >= 0 && fstatat(contents, "Info.plist", &plist, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISREG(plist.st_mode) &&
                          fstatat(programs, LauncherProgramName().c_str(), &program, AT_SYMLINK_NOFOLLOW) == 0 &&
                          S_ISREG(program.st_mode) && (program.st_mode & S_IXUSR) != 0 &&
                          BundleExecutableNamed(contents, programs);
    for (const int folder : {programs, contents, bundle, unpacked}) {
        if (folder >= 0) close(folder);
    }
    return complete;
}

namespace {

/* A swap that changed nothing for error: refused when the system denied the change
   itself (EPERM), not for a fault of the bundle or the folder. */
SwapOutcome UnchangedBecause(int error) {
    return error == EPERM ? SwapOutcome::Refused : SwapOutcome::Unchanged;
}

}  // namespace

SwapOutcome SwapInBundle(const std::string& staging, const std::string& installFolder) {
    const std::string staged = UnpackedFolder(staging) + "/" + LauncherBundleName;
    const std::string installed = installFolder + LauncherBundleName;
    if (FaultInjected("swap")) {
        errno = EPERM;
        return UnchangedBecause(errno);
    }
    if (NothingAt(AT_FDCWD, installed.c_str())) {
        if (std::rename(staged.c_str(), installed.c_str()) != 0) return UnchangedBecause(errno);
        FaultPoint("in");
        return SwapOutcome::Swapped;
    }
    if (TwoRenameSwapForced()) {
        errno = EINVAL;
    } else if (ExchangePaths(staged, installed)) {
        FaultPoint("exchanged");
        return SwapOutcome::Swapped;
    }
    if (!RenameUnsupported(errno)) return UnchangedBecause(errno);
    // No exchange on this system: aside, then in; a failure between puts the old one back.
    const std::string aside = staging + "/" + LauncherBundleName;
    if (std::rename(installed.c_str(), aside.c_str()) != 0) return UnchangedBecause(errno);
    FaultPoint("aside");
    if (!FaultInjected("in") && std::rename(staged.c_str(), installed.c_str()) == 0) {
        FaultPoint("in");
        return SwapOutcome::Swapped;
    }
    if (!FaultInjected("put back") && std::rename(aside.c_str(), installed.c_str()) == 0) return SwapOutcome::Unchanged;
    return SwapOutcome::OldBundleAside;
}

void PlaceOtherEntries(const std::string& staging, const std::string& installFolder) {
    const std::string unpacked = UnpackedFolder(staging);
    int notPlaced = 0;
    for (const std::string& name : EntryNames(unpacked)) {
        // The bundle's name in the unpacked folder may now hold the old bundle.
        if (name == LauncherBundleName) continue;
        const char* reason = nullptr;
        struct stat entry;
        if (!PlacedByRule(name)) {
            reason = "a hidden name or __MACOSX";
        } else if (lstat((unpacked + "/" + name).c_str(), &entry) == 0 && S_ISLNK(entry.st_mode)) {
            // A link placed beside the launcher would lead whoever follows it anywhere.
            reason = "a link";
        } else if (!RenameWithoutReplacing(unpacked + "/" + name, installFolder + name)) {
            reason = errno == EEXIST              ? "the name is taken"
                     : RenameUnsupported(errno) ? "the file system cannot rename without replacing"
                                                : std::strerror(errno);
        }
        if (reason != nullptr && ++notPlaced <= LoggedEntriesNotPlaced) {
            LogEvent("installation: %s not placed: %s", LogQuoted(name).c_str(), reason);
        }
    }
    if (notPlaced > LoggedEntriesNotPlaced) LogEvent("installation: %d top-level entries not placed", notPlaced);
}
