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
#include <string_view>
#include <vector>

#include "core/files.h"
#include "core/settings.h"
#include "install/folders.h"
#include "platform/system.h"

namespace {

constexpr char UnpackedName[] = "unpacked";
constexpr size_t StagingRandomLength = 6;  // the XXXXXX of mkdtemp: ASCII letters and digits
constexpr char StagingMarkName[] = "mark";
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

// True when a folder itself, not a link to one, is at path.
bool RealFolderAt(const std::string& path) {
    struct stat status;
    return EntryAt(path, &status) && S_ISDIR(status.st_mode);
}

// True when name has a staging folder's form: the prefix and six ASCII letters or digits.
bool StagingName(const std::string& name) {
    const std::string prefix = StagingPrefix();
    if (name.size() != prefix.size() + StagingRandomLength || !name.starts_with(prefix)) return false;
    for (size_t at = prefix.size(); at < name.size(); ++at) {
        const char c = name[at];
        if (!((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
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

// Moves the entries of from into into where nothing of their name is, descending into
// real folders on both sides; the entry named skip at this level is left alone.
void MergeEntries(const std::string& from, const std::string& into, const std::string& skip) {
    for (const std::string& name : EntryNames(from)) {
        if (name == skip) continue;
        const std::string source = from + "/" + name;
        const std::string target = into + "/" + name;
        if (NothingAt(target)) {
            (void)std::rename(source.c_str(), target.c_str());
        } else if (RealFolderAt(source) && RealFolderAt(target)) {
            MergeEntries(source, target, {});
        }
    }
}

}  // namespace

void RecoverInterruptedInstallation(const std::string& installFolder) {
    const std::string bundle = installFolder + LauncherBundleName;
    for (const std::string& name : EntryNames(installFolder)) {
        if (!RecoverableStagingFolder(installFolder, name)) continue;
        const std::string staging = installFolder + name;
        const std::string aside = staging + "/" + LauncherBundleName;
        // Ended between the two renames of a swap: the old bundle goes back first.
        if (NothingAt(bundle) && !NothingAt(aside)) (void)std::rename(aside.c_str(), bundle.c_str());
        RemoveFolderTree(staging);
    }
}

bool RecoverableStagingFolder(const std::string& installFolder, const std::string& name) {
    if (!StagingName(name)) return false;
    const std::string staging = installFolder + name;
    struct stat status;
    if (!EntryAt(staging, &status) || !S_ISDIR(status.st_mode) || status.st_uid != geteuid() ||
        (status.st_mode & 07777) != 0700) {
        return false;
    }
    return TrustedFileHolds(staging + "/" + StagingMarkName, StagingMarkText) || HoldsOnlyStagedEntries(staging);
}

std::string MakeStagingFolder(const std::string& installFolder) {
    std::string staging = installFolder + StagingPrefix() + std::string(StagingRandomLength, 'X');
    if (mkdtemp(staging.data()) == nullptr) return {};
    // mkdtemp gives 0700 less the umask: set exactly the mode that recovery knows ours by,
    // and mark the folder before anything else goes in.
    if (fchmodat(AT_FDCWD, staging.c_str(), 0700, AT_SYMLINK_NOFOLLOW) != 0 ||
        !WriteOwnFile(staging + "/" + StagingMarkName, StagingMarkText) ||
        mkdir(UnpackedFolder(staging).c_str(), 0700) != 0) {
        RemoveFolderTree(staging);
        return {};
    }
    return staging;
}

std::string UnpackedFolder(const std::string& staging) {
    return staging + "/" + UnpackedName;
}

bool StagedBundleComplete(const std::string& staging) {
    const std::string bundle = UnpackedFolder(staging) + "/" + LauncherBundleName;
    struct stat plist;
    struct stat program;
    return RealFolderAt(bundle) && EntryAt(bundle + "/Contents/Info.plist", &plist) && S_ISREG(plist.st_mode) &&
           EntryAt(bundle + "/Contents/MacOS/" + LauncherProgramName(), &program) && S_ISREG(program.st_mode) &&
           (program.st_mode & S_IXUSR) != 0;
}

bool SwapInBundle(const std::string& staging, const std::string& installFolder) {
    const std::string staged = UnpackedFolder(staging) + "/" + LauncherBundleName;
    const std::string installed = installFolder + LauncherBundleName;
    if (NothingAt(installed)) return std::rename(staged.c_str(), installed.c_str()) == 0;
    if (ExchangePaths(staged, installed)) return true;
    // Some file systems answer "not supported" rather than ENOSYS or EINVAL.
    if (errno != ENOSYS && errno != EINVAL && errno != ENOTSUP && errno != EOPNOTSUPP) return false;
    // No exchange on this system: aside, then in; a failure between puts the old one back.
    const std::string aside = staging + "/" + LauncherBundleName;
    if (std::rename(installed.c_str(), aside.c_str()) != 0) return false;
    if (std::rename(staged.c_str(), installed.c_str()) == 0) return true;
    (void)std::rename(aside.c_str(), installed.c_str());
    return false;
}

void PlaceOtherEntries(const std::string& staging, const std::string& installFolder) {
    // The bundle's name in the unpacked folder now holds the old bundle: never placed.
    MergeEntries(UnpackedFolder(staging), installFolder.substr(0, installFolder.size() - 1), LauncherBundleName);
}
