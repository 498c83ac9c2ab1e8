// The installation and the hand-off to the launcher: the last step of every run that
// gets this far. Everything that can be checked is checked before the install folder
// changes; the archive is unpacked into a staging folder and judged there; only a
// complete new bundle takes the old one's place.
#include "install/install_package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>
#include <optional>
#include <string_view>

#include "core/early_write_back.h"
#include "core/events.h"
#include "core/fault_points.h"
#include "core/exit.h"
#include "core/files.h"
#include "core/installed_versions.h"
#include "core/launch.h"
#include "core/run_log.h"
#include "core/settings.h"
#include "core/state.h"
#include "install/archive_listing.h"
#include "install/folder_access.h"
#include "install/installation_note.h"
#include "install/process.h"
#include "install/staging.h"
#include "platform/bundle_signature.h"
#include "platform/file_system.h"
#include "platform/processes.h"
#include "platform/toolkit.h"
#include "ui/progress_screen.h"

namespace {

// What can go wrong, each told to the player in the error box.
enum InstallFailure {
    ArchiveChanged,
    UnpackerMissing,
    FolderUnusable,
    FolderForAdministrators,
    UnpackerNotStarted,
    NoSpace,
    UnpackFailed,
    EncryptedEntry,
    OverLimit,
    BundleIncomplete,
    SignatureRefused,
    FlushFailed,
    SwapFailed,
    SwapRefused,
    OldBundleAside,
};

constexpr char DamagedText[] = "설치 파일이 손상되어 압축을 풀지 못했습니다. 설치된 클라이언트는 그대로입니다.";

// The texts of the failures, in the order above: what failed, and that the installed
// client is as it was. An archive that would not stay within bounds is damaged to the
// player: it cannot be the build the service offers.
constexpr const char* FailureTexts[] = {
    "설치 파일이 확인 후에 바뀌어 설치하지 않았습니다. 설치된 클라이언트는 그대로입니다.",
    "압축을 풀 프로그램(unzip)을 찾을 수 없어 설치하지 못했습니다. 설치된 클라이언트는 그대로입니다.",
    "설치 폴더에 쓸 수 없어 설치하지 못했습니다. 설치된 클라이언트는 그대로입니다.",
    "설치 폴더에는 관리자만 쓸 수 있어 설치하지 못했습니다. 관리자 계정으로 로그인한 뒤 다시 실행해 주세요. 설치된 클라이언트는 "
    "그대로입니다.",
    "압축을 풀 프로그램(unzip)을 시작할 수 없어 설치하지 못했습니다. 설치된 클라이언트는 그대로입니다.",
    "설치 공간이 부족합니다. 디스크 공간을 확인해 주세요.",
    DamagedText,
    DamagedText,
    DamagedText,
    "설치 파일에 런처가 온전히 들어 있지 않아 설치하지 못했습니다. 설치된 클라이언트는 그대로입니다.",
    "새 클라이언트의 서명을 확인할 수 없어 설치하지 않았습니다.",
    "설치 파일을 디스크에 기록하지 못했습니다. 설치된 클라이언트는 그대로입니다.",
    "새 런처로 바꾸지 못했습니다. 설치된 클라이언트는 그대로입니다.",
    "macOS가 클라이언트 변경을 허용하지 않았습니다. 시스템 설정 > 개인정보 보호 및 보안 > 앱 관리에서 TALVEN Installer를 허용한 뒤 다시 "
    "실행해 주세요.",
    "설치를 마치지 못했습니다. 다음 실행 때 이전 클라이언트를 되살립니다.",
};
static_assert(sizeof FailureTexts / sizeof FailureTexts[0] == OldBundleAside + 1, "one text per failure");

// The failures as the run log names them, in the same order.
constexpr const char* FailureNames[] = {
    "archive changed after its check", "unzip not found", "install folder unusable",
    "install folder writable by administrators only", "unzip not started",
    "not enough space", "unpacking failed", "encrypted entry", "unpacks past its limit",
    "staged bundle incomplete", "code signature refused", "staged bundle not flushed", "swap failed",
    "swap refused by the system (EPERM; on macOS, App Management)",
    "swap failed and the old bundle not put back; its staging folder is kept for the next run",
};
static_assert(sizeof FailureNames / sizeof FailureNames[0] == OldBundleAside + 1, "one name per failure");

int64_t installationStartedAt = 0;  // LogClock() when the installation began, for the run log
int stagingMark = -1;               // the staging folder's mark, locked, once the folder is made

// The folders a swap may change, opened before it, so that their flush is told of every
// write-back that fails from then on: the install folder, the unpacked folder (which the
// exchange or the rename in changes) and the staging folder (where two renames put the
// old bundle); -1 for one that could not be opened.
struct SwapFolders {
    int installFolder;
    int unpacked;
    int staging;
};

/* Flushes the swap to the disk: the entries of the install folder and of the folders the
   swap changed (the staging folder only when two renames put the old bundle there), the
   drive's cache emptied through the staging folder's mark, a regular file of the volume.
   Failed when one could not be opened or flushed. A test build can make it fail (the
   fault "swap flush"). */
FlushResult FlushSwap(const std::string& staging, const SwapFolders& folders) {
    if (FaultInjected(FaultStep::SwapFlush)) return FlushResult::Failed;
    if (FlushSkipped(FaultStep::SwapFlush)) return FlushResult::Flushed;
    std::vector<int> changed = {folders.installFolder, folders.unpacked};
    if (EntrySize(staging + "/" + LauncherBundleName) != NothingThere) changed.push_back(folders.staging);
    const bool opened = std::find(changed.begin(), changed.end(), -1) == changed.end();
    return opened && stagingMark >= 0 ? FlushToDisk(changed, stagingMark) : FlushResult::Failed;
}

/* Flushes the staged bundle to the disk, with everything else in the staging folder open
   at staged, opened before anything was unpacked into it. A test build can make it fail
   (the fault "flushing"). */
FlushResult FlushStaged(int staged) {
    if (FaultInjected(FaultStep::Flushing)) return FlushResult::Failed;
    if (FlushSkipped(FaultStep::Flushing)) return FlushResult::Flushed;
    return FlushFolderTree(staged);
}

/* The run log's line for a flush that had to stop at the file system: the volume has no
   flush of the drive's own cache, which is no failure. */
void LogFlush(FlushResult flushed, const char* what) {
    if (flushed == FlushResult::NoDriveFlush) {
        LogEvent("installation: %s flushed with fsync alone, the volume has no flush of the drive's cache", what);
    }
}

/* Milliseconds since the installation began, for the run log. */
long long InstallationMilliseconds() {
    return static_cast<long long>(LogClock() - installationStartedAt);
}

constexpr int UnpackerDiskFullStatus = 50;  // unzip's status for a full disk
constexpr int32_t UnpackerStopped = -2;      // Unpack's answer when the run was asked to end

// The longest the installation waits for a child's next output before it looks again.
constexpr int UnpackerWaitMilliseconds = 1000;
// The time between two blocks of the unpacker's report, as between two download passes.
constexpr int UnpackerBlockMilliseconds = 10;
// The longest the volume goes unwatched while unzip runs: what it may write past the
// limit in that time is the overshoot.
constexpr int MeasureMilliseconds = 100;

// The run log's word for each verdict of the signature check, in BundleSignature's order.
constexpr const char* SignatureVerdictNames[] = {"accepted", "refused", "not checked", "not checked"};

// Checks the code signature of the staged bundle against the installed one while the
// windows are served: hashing a large bundle takes longer than a window may go unserved,
// so the check runs on a thread of its own and the wait is one in the event loop. A test
// build can make it refuse (the fault "signature"). *detail gets the check's text for
// the run log.
BundleSignature CheckStagedSignature(const std::string& staging, std::string* detail) {
    const std::string staged = UnpackedFolder(staging) + "/" + LauncherBundleName;
    const std::string installed = installer.installFolder + LauncherBundleName;
    BundleSignature verdict = BundleSignature::Refused;
    RunServingWindows([&] { verdict = CheckBundleSignature(staged, installed, LauncherTeamId, LauncherBundleIdentifier, detail); });
    if (FaultInjected(FaultStep::Signature)) {
        *detail = "made to refuse by the test";
        verdict = BundleSignature::Refused;
    }
    return verdict;
}

// Ends the run asked to end before the swap: the unpacker is stopped, the staging folder
// goes, and neither the installed text nor "open" follows.
[[noreturn]] void EndBeforeSwap(const std::string& staging) {
    LogEvent("installation: asked to end before the swap, %lld ms", InstallationMilliseconds());
    if (RemoveStagingFolder(staging, stagingMark)) ClearInstallationNote(installer.installFolder);
    ExitInstaller();
}

// Ends the run asked to end once the swap's steps are done: no pauses, no "open".
void EndIfRequested() {
    if (!EndRequested()) return;
    LogEvent("installation: asked to end, the launcher not opened");
    ExitInstaller();
}

// Ends a failed installation: the staging folder (if any) goes, unless it holds the only
// copy of the old bundle, and so does the archive when it is still the file the flow
// checked, so that the next run downloads it anew; for want of space, for a disk that
// would not take the staged bundle, or when the system refused the swap, the archive,
// sound as far as anyone knows, is kept.
[[noreturn]] void FailInstallation(InstallFailure failure, const std::string& archivePath,
                                   const std::string& staging = {}) {
    LogEvent("installation: failed, %s, %lld ms", FailureNames[failure], InstallationMilliseconds());
    if (failure != OldBundleAside) {
        if (!staging.empty()) RemoveStagingFolder(staging, stagingMark);
        ClearInstallationNote(installer.installFolder);
    }
    if (failure != NoSpace && failure != FlushFailed && failure != SwapRefused) {
        // By identity: the file the flow checked, and its record with it.
        RemoveSameFile(archivePath, installer.archiveIdentity);
        RemoveOwnFile(ArchiveRecordPath());
    }
    ShowErrorBox(ErrorTitle, FailureTexts[failure]);
    ExitInstaller();
}

}  // namespace

// O_NONBLOCK keeps a pipe swapped in under the name from holding the open up.
int OpenCheckedArchive(const std::string& archivePath) {
    // In this run's private folder no one else can reach the name; another name linked to
    // the file before it moved there keeps a file no one else can read or change.
    const bool privateArchive = !installer.archiveFolder.empty() && LinkedElsewhere(archivePath, installer.archiveIdentity);
    if (!privateArchive && !SameTrustedFile(archivePath, installer.archiveIdentity)) return -1;
    const int archive = open(archivePath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (archive < 0) return -1;
    struct stat opened;
    if (fstat(archive, &opened) != 0 || !SameIdentity(IdentityOf(opened), installer.archiveIdentity)) {
        close(archive);
        return -1;
    }
    return archive;
}

namespace {

// Where the installation finds a system program: in the build's program folder when it
// names one (the system's own on macOS), else along PATH's absolute entries.
std::optional<std::string> FindSystemProgram(std::string_view program) {
    const std::string_view folder = SystemProgramFolder;
    if (folder.empty()) return FindOnPath(program);
    const std::string path = std::string(folder) + "/" + std::string(program);
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0) return path;
    return std::nullopt;
}

// True when the install folder is an absolute path to a folder we may write into.
bool InstallFolderUsable(const std::string& folder) {
    struct stat status;
    return folder.starts_with('/') && stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           access(folder.c_str(), W_OK | X_OK) == 0;
}

// The volume that holds a folder: what a user like us may still write, and its blocks.
struct Volume {
    uint64_t freeBytes;
    uint64_t blockBytes;
};

// The volume of path; nullopt when the system cannot tell.
std::optional<Volume> VolumeOf(const std::string& path) {
    struct statvfs volume;
    if (statvfs(path.c_str(), &volume) != 0) return std::nullopt;
    return Volume{static_cast<uint64_t>(volume.f_bavail) * static_cast<uint64_t>(volume.f_frsize),
                  static_cast<uint64_t>(volume.f_frsize)};
}

// Bytes a volume needs for what the listing states: each entry may take a block more.
uint64_t NeededBytes(const ArchiveListing& listing, uint64_t blockBytes) {
    const uint64_t largest = std::numeric_limits<uint64_t>::max();
    const uint64_t rounding =
        blockBytes != 0 && listing.entries > largest / blockBytes ? largest : listing.entries * blockBytes;
    return listing.unpackedBytes > largest - rounding ? largest : listing.unpackedBytes + rounding;
}

// How much an archive of archiveBytes may unpack to: the build's factor times its size
// plus the build's extra bytes.
uint64_t UnpackLimit(uint64_t archiveBytes) {
    const auto factor = static_cast<uint64_t>(UnpackLimitFactor);
    const auto extra = static_cast<uint64_t>(UnpackLimitExtraBytes);
    const uint64_t largest = std::numeric_limits<uint64_t>::max();
    if (factor != 0 && archiveBytes > (largest - extra) / factor) return largest;
    return factor * archiveBytes + extra;
}

// Starts the unpacker with the arguments in the install folder (or not at all, should
// the folder be gone: its paths are inside it), handing it the opened archive, both locks
// and the staging folder's locked mark (once there is one): should this run end first (a
// kill), they stay locked until the unpacker ends too, so that no other run recovers a
// folder still being written, even one whose lock file a co-writer of the folder removed.
// nullptr when it could not be started.
ChildHandle* StartUnzip(const std::string& unzip, const std::vector<std::string>& arguments, int archive) {
    return StartChild(unzip, arguments, installer.installFolder, ChildEnvironment::Fixed,
                      {archive, installer.userLock, installer.installFolderLock, stagingMark}, ChildFolder::Required);
}

// Reads the archive's directory through the unpacker's listing ("-Z -s": one line per
// entry) into *listing while the windows are kept alive; the lister's exit status, or -1
// when it could not be started.
int32_t ListArchive(const std::string& unzip, int archive, ArchiveListing* listing) {
    ChildHandle* lister = StartUnzip(unzip, {"-Z", "-s", "/dev/fd/" + std::to_string(archive)}, archive);
    if (lister == nullptr) return -1;
    while (ChildRunning(lister)) {
        if (PendingOutput(lister) == 0) {
            WaitInEventLoop(UnpackerWaitMilliseconds, ChildOutputDescriptor(lister));
            continue;
        }
        for (const std::string& line : ReadPendingLines(lister)) ReadListingLine(line, listing);
    }
    return ChildExitStatus(lister);
}

// Whether the files staged so far take more than limit bytes. Counting them costs a walk
// of the tree, made only when the volume has lost more than limit bytes since atStart (or
// its free space cannot be read): what was staged cannot take more than the volume lost.
bool StagedPastLimit(const std::optional<Volume>& atStart, const std::string& staging, uint64_t limit) {
    const std::optional<Volume> now = VolumeOf(installer.installFolder);
    const bool volumeShrank = !atStart || !now || now->freeBytes + limit < atStart->freeBytes;
    return volumeShrank && StagedBytes(staging) > limit;
}

// How the unpacker ended.
struct Unpacking {
    int32_t status;    // its exit status, -1 when it could not be started, or UnpackerStopped
    bool overLimit;    // stopped, or found on its end, past the limit
    bool writtenBack;  // false when the early write-back, stopped, met a failure: the flush must fail
    // The early write-back of what unzip wrote, still running its last pass while the
    // staged bundle is checked (the flush that decides stops it first); nullptr once it
    // was stopped, or when none could be started.
    EarlyWriteBack* writeBack;
};

// Runs the unpacker on the opened archive into staging (open at staged) while the progress
// window reports it, the volume written back as it goes. The directory it read may
// understate what it writes: while the volume loses more than limit bytes, the staged
// files are counted, and past the limit it is stopped. When the run is asked to end
// meanwhile, it is stopped and collected, and its status is UnpackerStopped.
Unpacking Unpack(const std::string& unzip, int archive, const std::string& staging, int staged, uint64_t limit) {
    // The unpacker reads the opened file through its descriptor: no name another user
    // could create ("NAME.zip" included) can stand in for it. Its environment is fixed, so
    // only these options count: -n never replaces a file (an archive naming one twice
    // writes it once and asks nothing), -d puts everything into the staging folder; and
    // by default it keeps names inside that folder ("../" and a leading "/" dropped) and
    // writes no setuid or setgid bit. The folder is named from the install folder, where
    // unzip runs: every file it makes is then found from there, not from the root.
    const std::string unpacked = UnpackedFolder(staging.substr(staging.rfind('/') + 1));
    const std::vector<std::string> arguments = {"-n", "-d", unpacked, "/dev/fd/" + std::to_string(archive)};
    ChildHandle* unpacker = StartUnzip(unzip, arguments, archive);
    if (unpacker == nullptr) return {-1, false, true, nullptr};
    // The disk writes what unzip has written while unzip goes on, not all of it afterwards.
    EarlyWriteBack* writeBack = StartEarlyWriteBack(staged);
    // Counting the files costs a walk of the tree; the volume's free space is one call.
    const std::optional<Volume> atStart = VolumeOf(installer.installFolder);
    int64_t nextMeasure = LogClock() + MeasureMilliseconds;
    bool overLimit = false;
    // The flow reads one event per block of the unpacker's report, and only then; the
    // lines are discarded. Between blocks it waits in the event loop, where the window is
    // served: for the next output (or the next look at the volume), and after a block a
    // little longer, so that a report of many short lines is read in few blocks.
    while (ChildRunning(unpacker)) {
        if (EndRequested()) {
            StopChild(unpacker);
            while (ChildRunning(unpacker)) {
                ReadPendingLines(unpacker);  // what it wrote before its end, dropped
                WaitInEventLoop(UnpackerBlockMilliseconds, ChildOutputDescriptor(unpacker));
            }
            bool writtenBack = false;
            RunServingWindows([&] { writtenBack = StopEarlyWriteBack(writeBack); });
            return {UnpackerStopped, false, writtenBack, nullptr};
        }
        if (!overLimit && LogClock() >= nextMeasure) {
            nextMeasure = LogClock() + MeasureMilliseconds;
            if (StagedPastLimit(atStart, staging, limit)) {
                overLimit = true;
                StopChild(unpacker);
            }
        }
        if (PendingOutput(unpacker) == 0) {
            WaitInEventLoop(overLimit ? UnpackerWaitMilliseconds : MeasureMilliseconds, ChildOutputDescriptor(unpacker));
            continue;
        }
        ReadPendingLines(unpacker);
        FaultPoint(FaultStep::Unpacking);
        PollEvent();
        WaitInEventLoop(UnpackerBlockMilliseconds, -1);
    }
    FaultPoint(FaultStep::UnpackerEnded);
    // What unzip wrote last goes to the disk while the staged bundle is checked.
    HurryEarlyWriteBack(writeBack);
    return {ChildExitStatus(unpacker), overLimit || StagedPastLimit(atStart, staging, limit), true, writeBack};
}

}  // namespace

void InstallPackage(const std::string& archivePath, int archive) {
    installationStartedAt = LogClock();
    // Everything that can be checked, before anything in the install folder changes.
    if (archive < 0) FailInstallation(ArchiveChanged, archivePath);
    const std::optional<std::string> unzip = FindSystemProgram("unzip");
    if (!unzip) FailInstallation(UnpackerMissing, archivePath);
    if (!InstallFolderUsable(installer.installFolder)) {
        const bool forAdministrators = LogWhyNotWritable(installer.installFolder) == FolderAccess::AdministratorsOnly;
        FailInstallation(forAdministrators ? FolderForAdministrators : FolderUnusable, archivePath);
    }
    if (installer.installFolderLock >= 0) {
        RecoverInterruptedInstallation(installer.installFolder);
    } else {
        LogEvent("installation: no recovery in the install folder without its lock");
    }

    // What the archive's directory says, before anything is unpacked.
    struct stat archiveStatus;
    const uint64_t limit = UnpackLimit(fstat(archive, &archiveStatus) == 0 ? static_cast<uint64_t>(archiveStatus.st_size) : 0);
    ArchiveListing listing;
    const int32_t listed = ListArchive(*unzip, archive, &listing);
    LogEvent("installation: listing exit status %d, %llu entries, %llu bytes, limit %llu bytes%s", static_cast<int>(listed),
             static_cast<unsigned long long>(listing.entries), static_cast<unsigned long long>(listing.unpackedBytes),
             static_cast<unsigned long long>(limit), listing.encrypted ? ", encrypted" : "");
    if (listed < 0) FailInstallation(UnpackerNotStarted, archivePath);
    if (listed != 0) FailInstallation(UnpackFailed, archivePath);
    if (listing.encrypted) FailInstallation(EncryptedEntry, archivePath);
    if (listing.unpackedBytes > limit) FailInstallation(OverLimit, archivePath);
    const std::optional<Volume> volume = VolumeOf(installer.installFolder);
    if (volume && NeededBytes(listing, volume->blockBytes) > volume->freeBytes) FailInstallation(NoSpace, archivePath);

    // Before the folder changes: a run ended from here on is recovered by the next one,
    // whatever folder that one is started for.
    // Without the note (no state folder fit to use) recovery still finds the staging folder
    // when the next run names this folder; only a run without launch parameters would not.
    if (!NoteInstallationInProgress(installer.installFolder)) {
        LogEvent("installation: the note of the installation could not be written");
    }
    const std::string staging = MakeStagingFolder(installer.installFolder, &stagingMark);
    if (staging.empty()) FailInstallation(FolderUnusable, archivePath);
    // The descriptor whose flush decides, opened before anything is unpacked: a write-back
    // that fails from here on is reported to it (and to the early write-back's duplicate,
    // which keeps it), whoever else flushes the volume meanwhile.
    const int staged = open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (staged < 0) FailInstallation(FolderUnusable, archivePath, staging);
    FaultPoint(FaultStep::StagingMade);

    ShowInstalling(installer.latestVersion);
    PollEvent();
    const int64_t unpackStartedAt = LogClock();
    const Unpacking unpacking = Unpack(*unzip, archive, staging, staged, limit);
    close(archive);
    LogEvent("installation: unpacker exit status %d, %lld ms", static_cast<int>(unpacking.status),
             static_cast<long long>(LogClock() - unpackStartedAt));
    FaultPoint(FaultStep::Unpacked);
    if (unpacking.status == UnpackerStopped) EndBeforeSwap(staging);
    if (unpacking.status < 0) FailInstallation(UnpackerNotStarted, archivePath, staging);
    if (unpacking.overLimit) FailInstallation(OverLimit, archivePath, staging);
    if (unpacking.status == UnpackerDiskFullStatus) FailInstallation(NoSpace, archivePath, staging);
    if (unpacking.status != 0) FailInstallation(UnpackFailed, archivePath, staging);
    if (!NormaliseStagedModes(staging) || !StagedBundleComplete(staging)) {
        FailInstallation(BundleIncomplete, archivePath, staging);
    }
    LogEvent("installation: staged bundle complete");
    std::string signatureDetail;
    const BundleSignature signature = CheckStagedSignature(staging, &signatureDetail);
    LogEvent("installation: code signature %s, %s", SignatureVerdictNames[static_cast<int>(signature)],
             signatureDetail.c_str());
    if (signature == BundleSignature::Refused) FailInstallation(SignatureRefused, archivePath, staging);
    FaultPoint(FaultStep::Checked);
    if (EndRequested()) EndBeforeSwap(staging);
    // What the player will see is on the disk before it is put in place: a staged bundle
    // that cannot be flushed is never swapped in. Flushing and removing what unzip wrote
    // wait on the disk for as long as it takes to write or free a large bundle: the windows
    // are served meanwhile.
    FlushResult flushed = FlushResult::Failed;
    bool writtenBack = unpacking.writtenBack;
    RunServingWindows([&] {
        writtenBack = StopEarlyWriteBack(unpacking.writeBack) && writtenBack;
        FaultPoint(FaultStep::Flushing);
        flushed = FlushStaged(staged);
    });
    if (!writtenBack || flushed == FlushResult::Failed) FailInstallation(FlushFailed, archivePath, staging);
    LogFlush(flushed, "the staged bundle");
    FaultPoint(FaultStep::Flushed);
    // The note names the new bundle by identity before it goes in, so that the next run's
    // recovery tells it from anything else in its place.
    struct stat stagedBundle;
    if (lstat((UnpackedFolder(staging) + "/" + LauncherBundleName).c_str(), &stagedBundle) != 0 ||
        !NoteSwapInProgress(installer.installFolder, IsPlainDecimal(installer.latestVersionText) ? installer.latestVersion : 0,
                            IdentityOf(stagedBundle))) {
        LogEvent("installation: the note of the swap could not be written");
    }
    // The folders whose flush decides for the swap, opened before it changes them.
    const auto openFolder = [](const std::string& path) { return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); };
    const SwapFolders swapFolders = {openFolder(installer.installFolder), openFolder(UnpackedFolder(staging)), staged};
    const SwapOutcome swap = SwapInBundle(staging, installer.installFolder);
    if (swap == SwapOutcome::OldBundleAside) FailInstallation(OldBundleAside, archivePath, staging);
    if (swap == SwapOutcome::Unchanged) FailInstallation(SwapFailed, archivePath, staging);
    if (swap == SwapOutcome::Refused) FailInstallation(SwapRefused, archivePath, staging);
    LogEvent("installation: swapped in, %lld ms", InstallationMilliseconds());
    PlaceOtherEntries(staging, installer.installFolder);
    FaultPoint(FaultStep::OtherEntriesPlaced);
    // The swap is on the disk before the old bundle goes, last, with the staging folder
    // that now holds it. Until then the old bundle waits in its marked staging folder:
    // when the flush fails, it stays there, and the next run's recovery removes it.
    FlushResult swapped = FlushResult::Failed;
    RunServingWindows([&] {
        swapped = FlushSwap(staging, swapFolders);
        if (swapped != FlushResult::Failed) {
            FaultPoint(FaultStep::SwapFlushed);
            // The new launcher is on the disk: from here no older build goes in its place.
            RememberInstalledVersion(installer.installFolder, installer.latestVersionText);
            if (swap == SwapOutcome::Swapped) RemoveStagingFolder(staging, stagingMark);
        }
    });
    for (const int fd : {swapFolders.installFolder, swapFolders.unpacked, swapFolders.staging}) {
        if (fd >= 0) close(fd);
    }
    LogFlush(swapped, "the swap");
    if (swapped == FlushResult::Failed) {
        LogEvent("installation: the swap could not be flushed; the old bundle stays in %s for the next run",
                 LogQuoted(staging).c_str());
    } else if (swap == SwapOutcome::SwappedOtherKept) {
        LogEvent("installation: %s kept with what came out of the launcher's place", LogQuoted(staging).c_str());
    } else {
        FaultPoint(FaultStep::OldBundleRemoved);
        ClearInstallationNote(installer.installFolder);
    }
    EndIfRequested();

    ShowInstalled(installer.latestVersion);
    Pause(100);
    PollEvent();
    Pause(1000);
    EndIfRequested();
    const std::string bundle = installer.installFolder + LauncherBundleName;
    const std::optional<std::string> opener = FindSystemProgram("open");
    if (!opener) {
        const std::string_view folder = SystemProgramFolder;
        LogEvent("installation: launcher not opened, no program \"open\" %s",
                 folder.empty() ? "along PATH's absolute entries" : ("in " + LogQuoted(folder)).c_str());
        ExitInstaller();
    }
    // Starting a program waits on the system (its exec, the disk): the windows are served
    // meanwhile.
    bool opened = false;
    int why = 0;
    RunServingWindows([&] {
        opened = LaunchDetached(*opener, {bundle}, installer.installFolder);
        why = errno;  // the worker's own
    });
    if (opened) {
        LogEvent("installation: launcher opened");
    } else {
        LogEvent("installation: launcher not opened, %s could not be started: %s", LogQuoted(*opener).c_str(),
                 std::strerror(why));
    }
    ExitInstaller();
}
