// The staging folder: made, judged, swapped in and cleared away.
//
// Layout: INSTALL/.TalvenLauncher.app.staging-XXXXXX/ (mode 0700) holds the mark "mark",
// the unpacker's destination "unpacked/", and "TalvenLauncher.app" where the old bundle
// waits between the two renames of a swap without an atomic exchange. An installation
// ended at any point leaves at most these, which the next one recovers. Recovery and
// removal open the folder once and work through that descriptor: its name may be taken
// by another entry meanwhile (a co-writer of the install folder), never what it names.
#include "install/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

#include "core/fault_points.h"
#include "core/files.h"
#include "core/folder_removal.h"
#include "core/installed_versions.h"
#include "core/locks.h"
#include "core/run_log.h"
#include "core/settings.h"
#include "install/bundle_info.h"
#include "install/installation_note.h"
#include "platform/c_numbers.h"
#include "platform/file_system.h"
#include "platform/folder_walk.h"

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

// The names in the folder open at folder, without "." and "..", as far as it can be
// listed; the descriptor stays the caller's.
std::vector<std::string> EntryNamesAt(int folder) {
    std::vector<std::string> names;
    ListFolder(folder, [&names](const char* name) { names.emplace_back(name); });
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
                         SameIdentity(IdentityOf(mark), IdentityOf(held));
    if (ownLock || LockOpenFile(staging->mark)) return StagingAccess::Ours;
    CloseStaging(*staging);
    *staging = {};
    return StagingAccess::InUse;
}

// The identity of the entry name in the folder open at folder, itself and not what a
// link names; nullopt when nothing is there or it cannot be examined.
std::optional<FileIdentity> EntryIdentity(int folder, const char* name) {
    struct stat status;
    if (fstatat(folder, name, &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
    return IdentityOf(status);
}

// True when the entry name of the folder open at folder is a folder holding
// Contents/Info.plist, a regular file, none of it reached through a link.
bool HoldsBundleInfo(int folder, const char* name) {
    const int bundle = OpenRealFolder(folder, name);
    const int contents = OpenRealFolder(bundle, "Contents");
    struct stat plist;
    const bool holds = contents >= 0 && fstatat(contents, "Info.plist", &plist, AT_SYMLINK_NOFOLLOW) == 0 &&
                       S_ISREG(plist.st_mode);
    for (const int opened : {contents, bundle}) {
        if (opened >= 0) close(opened);
    }
    return holds;
}

// Renames the entry name of the folder open at from to the name to in the folder open at
// into, never replacing anything there. True when it was renamed.
bool RenameAtWithoutReplacing(int from, const char* name, int into, const char* to) {
    if (RenameWithoutReplacingAt(from, name, into, to)) return true;
    return RenameUnsupported(errno) && NothingAt(into, to) && renameat(from, name, into, to) == 0;
}

// Moves the entry name of the folder open at from beside the launcher: into the install
// folder open at install (whose path is installFolder) under a kept name, the bundle's
// name, ".kept-" and six random letters or digits, never replacing anything there. The
// run log says what it was (why) and where it went. True when it was moved.
bool MoveBesideLauncher(int from, const char* name, int install, const std::string& installFolder, const char* why) {
    for (int attempt = 0; attempt < 16; ++attempt) {
        const std::string letters = RandomLetters();
        if (letters.empty()) break;
        const std::string kept = std::string(LauncherBundleName) + ".kept-" + letters;
        if (RenameAtWithoutReplacing(from, name, install, kept.c_str())) {
            LogEvent("installation: %s, moved beside the launcher to %s", why, LogQuoted(installFolder + kept).c_str());
            return true;
        }
        if (errno != EEXIST) break;
    }
    LogEvent("installation: %s, could not be moved beside the launcher (%s)", why, std::strerror(errno));
    return false;
}

// What came out of the launcher's place in a swap, now the entry name of the private
// folder at fromFolder, stays there for removal only when it is the entry noted in the
// place before (its identity) and holds Contents/Info.plist: the old bundle. Anything
// else (what a co-writer of the install folder moved into the place meanwhile, a folder
// that is no bundle) is moved beside the launcher. True when nothing but the old bundle
// is left there.
bool KeepAsideUnlessOldBundle(const std::string& fromFolder, const char* name, const std::string& installFolder,
                              const std::optional<FileIdentity>& noted) {
    const int from = OpenRealFolder(AT_FDCWD, fromFolder.c_str());
    const int install = OpenRealFolder(AT_FDCWD, installFolder.c_str());
    const bool left = from >= 0 && install >= 0 &&
                      ((SameIdentity(EntryIdentity(from, name), noted) && HoldsBundleInfo(from, name)) ||
                       MoveBesideLauncher(from, name, install, installFolder,
                                          "what came out of the launcher's place is not the bundle that was there"));
    for (const int opened : {from, install}) {
        if (opened >= 0) close(opened);
    }
    return left;
}

// Puts the launcher's place in order from the staging folder open in staging (at path; its
// unpacked folder open at unpacked, or -1), before the folder goes: see RecoverStaging.
// False when the folder must stay.
bool RecoverOpenedStaging(int install, const std::string& installFolder, const std::string& path,
                          const OpenedStaging& staging, int unpacked, const std::optional<FileIdentity>& inPlace,
                          const InstallationNote& note) {
    // The new bundle is known by the identity the note gives; or, should the volume not
    // keep inode numbers across a power cut, by a bundle in place once the memory holds the
    // note's version: it is written only after the swap's flush held, when the run goes on
    // to remove the old bundle anyway.
    const bool committed = note.version > 0 && VersionInstalledBefore(installFolder) >= note.version &&
                           HoldsBundleInfo(install, LauncherBundleName);
    if (SameIdentity(inPlace, note.stagedBundle) || committed) {
        // The new launcher is in place: once that is on the disk, no older build goes in
        // its place, whatever ended the run that put it there.
        if (FlushToDisk({install, staging.folder}, staging.mark) == FlushResult::Failed) {
            LogEvent("installation: recovery could not flush the new launcher in place, %s kept", LogQuoted(path).c_str());
            return false;
        }
        // The note holds a version only when its text was a plain decimal (as the memory
        // takes it), written as WriteCNumber writes it: the same text again.
        if (note.version > 0) RememberInstalledVersion(installFolder, WriteCNumber(note.version));
        // What came out of the place is removed only as a bundle.
        for (const int folder : {staging.folder, unpacked}) {
            if (folder < 0 || NothingAt(folder, LauncherBundleName) || HoldsBundleInfo(folder, LauncherBundleName)) continue;
            if (!MoveBesideLauncher(folder, LauncherBundleName, install, installFolder,
                                    "recovery found no bundle among what came out of the launcher's place")) {
                return false;
            }
        }
        return true;
    }
    // Not the new bundle in place: the old one, aside in the folder itself after the first
    // of two renames, or exchanged out into the unpacked folder (anything there but the
    // staged bundle the note names), goes back. Without a noted identity the unpacked
    // bundle may be the staged one, never swapped in: it goes with the folder.
    const bool asideInStaging = !NothingAt(staging.folder, LauncherBundleName);
    const std::optional<FileIdentity> exchanged =
        unpacked < 0 ? std::nullopt : EntryIdentity(unpacked, LauncherBundleName);
    const bool exchangedOut =
        !asideInStaging && exchanged && note.stagedBundle && !SameIdentity(exchanged, note.stagedBundle);
    if (!asideInStaging && !exchangedOut) return true;
    if (inPlace && !MoveBesideLauncher(install, LauncherBundleName, install, installFolder,
                                       "recovery found the launcher's place taken by another entry")) {
        return false;
    }
    const int from = asideInStaging ? staging.folder : unpacked;
    if (FaultInjected(FaultStep::PutBack) ||
        !RenameAtWithoutReplacing(from, LauncherBundleName, install, LauncherBundleName)) {
        LogEvent("installation: recovery could not put the old bundle back from %s, kept", LogQuoted(path).c_str());
        return false;
    }
    LogEvent("installation: recovery put the old bundle back");
    return true;
}

// Recovers the opened staging folder name of the install folder open at install (whose
// path is installFolder), as the note (of this folder, or none) tells: when the launcher's
// place holds the new bundle the note names (by identity), the swap is flushed, the
// version noted remembered, and the folder goes with the old bundle in it; otherwise the
// old bundle it holds aside goes back, what sat in its place moved beside the launcher,
// and then the folder goes. Entries of it that are no bundle are moved beside the launcher
// rather than removed. True when it is gone.
bool RecoverStaging(int install, const std::string& installFolder, const std::string& name,
                    const OpenedStaging& staging, const InstallationNote& note) {
    const std::string path = installFolder + name;
    const std::optional<FileIdentity> inPlace = EntryIdentity(install, LauncherBundleName);
    if (!inPlace && errno != ENOENT) {
        LogEvent("installation: recovery cannot examine the launcher's place, %s kept", LogQuoted(path).c_str());
        return false;
    }
    const int unpacked = OpenRealFolder(staging.folder, UnpackedName);
    const bool recovered = RecoverOpenedStaging(install, installFolder, path, staging, unpacked, inPlace, note);
    if (unpacked >= 0) close(unpacked);
    return recovered && RemoveOpenedFolderTree(install, name, staging.folder, path, FolderMarkName);
}

// Calls visit for every entry under the folder (a descriptor), links never followed; a
// folder's visit comes before its entries are read, so that it may open the folder up.
// Entries that vanish or cannot be opened meanwhile are passed over.
void VisitTree(int folder, const std::function<void(int parent, const char* name, const struct stat& status)>& visit) {
    WalkFolder(folder, [&](const char* name, const struct stat* status) {
        if (status == nullptr) return;
        visit(folder, name, *status);
        if (!S_ISDIR(status->st_mode)) return;
        const int inner = OpenRealFolder(folder, name);
        if (inner < 0) return;
        VisitTree(inner, visit);
        close(inner);
    });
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
    // The note speaks of this folder only when it names it.
    InstallationNote note = ReadInstallationNote();
    if (note.installFolder != installFolder) note = {};
    bool clean = true;
    for (const std::string& name : EntryNamesAt(install)) {
        OpenedStaging staging;
        const StagingAccess access = OpenStaging(install, name, -1, &staging);
        if (access == StagingAccess::InUse) {
            LogEvent("installation: recovery left %s alone, its mark is locked: an unpacker still writes there",
                     LogQuoted(installFolder + name).c_str());
            clean = false;
        } else if (access == StagingAccess::Ours) {
            clean = RecoverStaging(install, installFolder, name, staging, note) && clean;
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
    if (FaultInjected(FaultStep::Swap)) {
        errno = EPERM;
        return UnchangedBecause(errno);
    }
    // What lies at the launcher's name now, looked at through the folder's descriptor:
    // only that very entry, should it come out, is removed as the old bundle.
    const int install = OpenRealFolder(AT_FDCWD, installFolder.c_str());
    if (install < 0) return UnchangedBecause(errno);
    const std::optional<FileIdentity> noted = EntryIdentity(install, LauncherBundleName);
    const int error = errno;
    close(install);
    if (!noted && error != ENOENT) return UnchangedBecause(error);
    FaultPoint(FaultStep::PlaceNoted);
    if (!noted) {
        // Never over an entry put there meanwhile.
        if (!RenameWithoutReplacing(staged, installed) &&
            (!RenameUnsupported(errno) || !NothingAt(AT_FDCWD, installed.c_str()) ||
             std::rename(staged.c_str(), installed.c_str()) != 0)) {
            return UnchangedBecause(errno);
        }
        FaultPoint(FaultStep::In);
        return SwapOutcome::Swapped;
    }
    if (TwoRenameSwapForced()) {
        errno = EINVAL;
    } else if (ExchangePaths(staged, installed)) {
        FaultPoint(FaultStep::Exchanged);
        return KeepAsideUnlessOldBundle(UnpackedFolder(staging), LauncherBundleName, installFolder, noted)
                   ? SwapOutcome::Swapped
                   : SwapOutcome::SwappedOtherKept;
    }
    if (!RenameUnsupported(errno)) return UnchangedBecause(errno);
    // No exchange on this system: aside, then in; a failure between puts the old one back.
    const std::string aside = staging + "/" + LauncherBundleName;
    if (std::rename(installed.c_str(), aside.c_str()) != 0) return UnchangedBecause(errno);
    FaultPoint(FaultStep::Aside);
    if (!FaultInjected(FaultStep::In) && std::rename(staged.c_str(), installed.c_str()) == 0) {
        FaultPoint(FaultStep::In);
        return KeepAsideUnlessOldBundle(staging, LauncherBundleName, installFolder, noted) ? SwapOutcome::Swapped
                                                                                           : SwapOutcome::SwappedOtherKept;
    }
    if (!FaultInjected(FaultStep::PutBack) && std::rename(aside.c_str(), installed.c_str()) == 0) {
        return SwapOutcome::Unchanged;
    }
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
