// The staging folder: made, judged, swapped in and cleared away.
//
// Layout: INSTALL/.TalvenLauncher.app.staging-XXXXXX/ (mode 0700) holds the mark "mark",
// the unpacker's destination "unpacked/", and "TalvenLauncher.app" where the old bundle
// waits between the two renames of a swap without an atomic exchange. An installation
// ended at any point leaves at most these, which the next one recovers. Earlier releases
// made the same folder without the mark.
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
#include "core/run_log.h"
#include "core/settings.h"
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

// The names in a folder, without "." and ".."; false when it cannot be listed whole.
bool ListEntries(const std::string& folder, std::vector<std::string>* names) {
    DIR* listing = opendir(folder.c_str());
    if (listing == nullptr) return false;
    errno = 0;
    while (const dirent* entry = readdir(listing)) {
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0) {
            names->emplace_back(entry->d_name);
        }
    }
    const bool whole = errno == 0;
    closedir(listing);
    return whole;
}

// The names in a folder, as far as it can be listed.
std::vector<std::string> EntryNames(const std::string& folder) {
    std::vector<std::string> names;
    (void)ListEntries(folder, &names);
    return names;
}

// What lies at path itself (a link is not followed); false when nothing can be seen.
bool EntryAt(const std::string& path, struct stat* status) {
    return lstat(path.c_str(), status) == 0;
}

// True when no entry at all is at path: a dangling link counts as an entry.
bool NothingAt(const std::string& path) {
    struct stat status;
    return !EntryAt(path, &status) && errno == ENOENT;
}

// True when errno says that the system or the file system lacks a kind of rename (some
// answer "not supported" rather than ENOSYS or EINVAL).
bool RenameUnsupported(int error) {
    return error == ENOSYS || error == EINVAL || error == ENOTSUP || error == EOPNOTSUPP;
}

// True when the folder holds nothing but what an earlier release put in a staging folder.
bool HoldsOnlyStagedEntries(const std::string& folder) {
    std::vector<std::string> names;
    if (!ListEntries(folder, &names)) return false;
    for (const std::string& name : names) {
        if (name != UnpackedName && name != LauncherBundleName) return false;
    }
    return true;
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

// The folder name inside the folder parent (a descriptor or AT_FDCWD), itself and not a
// link; -1 when it is not there as such or parent is -1.
int OpenRealFolder(int parent, const char* name) {
    if (parent == -1) return -1;
    return openat(parent, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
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
    const std::string bundle = installFolder + LauncherBundleName;
    bool clean = true;
    for (const std::string& name : EntryNames(installFolder)) {
        if (!RecoverableStagingFolder(installFolder, name)) continue;
        const std::string staging = installFolder + name;
        const std::string aside = staging + "/" + LauncherBundleName;
        // Ended between the two renames of a swap: the old bundle goes back first, and
        // its staging folder stays unless the bundle's place is known to be taken.
        if (!NothingAt(aside)) {
            struct stat installed;
            const bool placeTaken = EntryAt(bundle, &installed);
            const bool placeFree = !placeTaken && errno == ENOENT;
            const bool putBack = placeFree && !FaultInjected("put back") && std::rename(aside.c_str(), bundle.c_str()) == 0;
            if (!placeTaken && !putBack) {
                LogEvent("installation: recovery could not put the old bundle back from %s, kept",
                         LogQuoted(staging).c_str());
                clean = false;
                continue;
            }
            if (putBack) LogEvent("installation: recovery put the old bundle back");
        }
        clean = RemoveFolderTree(staging) && clean;
    }
    return clean;
}

bool RecoverableStagingFolder(const std::string& installFolder, const std::string& name) {
    if (!MarkedFolderName(name, StagingPrefix())) return false;
    const std::string staging = installFolder + name;
    if (MarkedFolder(staging, StagingMarkText)) return true;
    struct stat status;
    return EntryAt(staging, &status) && S_ISDIR(status.st_mode) && status.st_uid == geteuid() &&
           (status.st_mode & 07777) == 0700 && HoldsOnlyStagedEntries(staging);
}

std::string MakeStagingFolder(const std::string& installFolder) {
    const std::string staging = MakeMarkedFolder(installFolder + StagingPrefix(), StagingMarkText);
    if (staging.empty()) return {};
    if (mkdir(UnpackedFolder(staging).c_str(), 0700) != 0) {
        RemoveFolderTree(staging);
        return {};
    }
    return staging;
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
                          S_ISREG(program.st_mode) && (program.st_mode & S_IXUSR) != 0;
    for (const int folder : {programs, contents, bundle, unpacked}) {
        if (folder >= 0) close(folder);
    }
    return complete;
}

SwapOutcome SwapInBundle(const std::string& staging, const std::string& installFolder) {
    const std::string staged = UnpackedFolder(staging) + "/" + LauncherBundleName;
    const std::string installed = installFolder + LauncherBundleName;
    if (NothingAt(installed)) {
        if (std::rename(staged.c_str(), installed.c_str()) != 0) return SwapOutcome::Unchanged;
        FaultPoint("in");
        return SwapOutcome::Swapped;
    }
    if (TwoRenameSwapForced()) {
        errno = EINVAL;
    } else if (ExchangePaths(staged, installed)) {
        FaultPoint("exchanged");
        return SwapOutcome::Swapped;
    }
    if (!RenameUnsupported(errno)) return SwapOutcome::Unchanged;
    // No exchange on this system: aside, then in; a failure between puts the old one back.
    const std::string aside = staging + "/" + LauncherBundleName;
    if (std::rename(installed.c_str(), aside.c_str()) != 0) return SwapOutcome::Unchanged;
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
        if (!PlacedByRule(name)) {
            reason = "a hidden name or __MACOSX";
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
