// The installation's steps from the archive to a checked staged bundle: the archive's
// directory read and judged, the staging folder made, the archive unpacked into it while
// the progress window reports it, the staged bundle judged there.
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <limits>
#include <optional>

#include "core/early_write_back.h"
#include "core/events.h"
#include "core/fault_points.h"
#include "core/run_log.h"
#include "core/settings.h"
#include "core/state.h"
#include "install/archive_listing.h"
#include "install/installation.h"
#include "install/installation_note.h"
#include "install/process.h"
#include "install/staging.h"
#include "platform/bundle_signature.h"
#include "platform/processes.h"
#include "ui/progress_screen.h"

namespace {

constexpr int UnpackerDiskFullStatus = 50;  // unzip's status for a full disk
constexpr int32_t UnpackerStopped = -2;      // RunUnpacker's status when the run was asked to end

// The longest the installation waits for a child's next output before it looks again.
constexpr int UnpackerWaitMilliseconds = 1000;
// The time between two blocks of the unpacker's report, as between two download passes.
constexpr int UnpackerBlockMilliseconds = 10;
// The longest the volume goes unwatched while unzip runs: what it may write past the
// limit in that time is the overshoot.
constexpr int MeasureMilliseconds = 100;

// The run log's word for each verdict of the signature check, in BundleSignature's order.
constexpr const char* SignatureVerdictNames[] = {"accepted", "refused", "not checked", "not checked"};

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
ChildHandle* StartUnzip(const Installation& installation, const std::vector<std::string>& arguments) {
    return StartChild(installation.unzip, arguments, installer.installFolder, ChildEnvironment::Fixed,
                      {installation.archive, installer.userLock, installer.installFolderLock, installation.stagingMark},
                      ChildFolder::Required);
}

// The unpacker's name for the opened archive: its descriptor, so that no name another user
// could create ("NAME.zip" included) can stand in for it.
std::string ArchiveArgument(const Installation& installation) {
    return "/dev/fd/" + std::to_string(installation.archive);
}

// Reads the archive's directory through the unpacker's listing ("-Z -s": one line per
// entry) into *listing while the windows are kept alive; the lister's exit status, or -1
// when it could not be started.
int32_t ListArchive(const Installation& installation, ArchiveListing* listing) {
    ChildHandle* lister = StartUnzip(installation, {"-Z", "-s", ArchiveArgument(installation)});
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

// Stops the unpacker of a run asked to end and collects it, what it wrote before its end
// dropped, and ends the early write-back.
Unpacking StopUnpacker(ChildHandle* unpacker, EarlyWriteBack* writeBack) {
    StopChild(unpacker);
    while (ChildRunning(unpacker)) {
        ReadPendingLines(unpacker);
        WaitInEventLoop(UnpackerBlockMilliseconds, ChildOutputDescriptor(unpacker));
    }
    bool writtenBack = false;
    RunServingWindows([&] { writtenBack = StopEarlyWriteBack(writeBack); });
    return {UnpackerStopped, false, writtenBack, nullptr};
}

// Runs the unpacker on the opened archive into the staging folder (open at
// installation.staged) while the progress window reports it, the volume written back as
// it goes. The directory it read may understate what it writes: while the volume loses
// more than the limit, the staged files are counted, and past the limit it is stopped.
// When the run is asked to end meanwhile, it is stopped and collected, and its status is
// UnpackerStopped.
Unpacking RunUnpacker(const Installation& installation) {
    // Its environment is fixed, so only these options count: -n never replaces a file (an
    // archive naming one twice writes it once and asks nothing), -d puts everything into
    // the staging folder; and by default it keeps names inside that folder ("../" and a
    // leading "/" dropped) and writes no setuid or setgid bit. The folder is named from the
    // install folder, where unzip runs: every file it makes is then found from there, not
    // from the root.
    const std::string& staging = installation.staging;
    const std::string unpacked = UnpackedFolder(staging.substr(staging.rfind('/') + 1));
    ChildHandle* unpacker = StartUnzip(installation, {"-n", "-d", unpacked, ArchiveArgument(installation)});
    if (unpacker == nullptr) return {-1, false, true, nullptr};
    // The disk writes what unzip has written while unzip goes on, not all of it afterwards.
    EarlyWriteBack* writeBack = StartEarlyWriteBack(installation.staged);
    // Counting the files costs a walk of the tree; the volume's free space is one call.
    const std::optional<Volume> atStart = VolumeOf(installer.installFolder);
    int64_t nextMeasure = LogClock() + MeasureMilliseconds;
    bool overLimit = false;
    // The flow reads one event per block of the unpacker's report, and only then; the
    // lines are discarded. Between blocks it waits in the event loop, where the window is
    // served: for the next output (or the next look at the volume), and after a block a
    // little longer, so that a report of many short lines is read in few blocks.
    while (ChildRunning(unpacker)) {
        if (EndRequested()) return StopUnpacker(unpacker, writeBack);
        if (!overLimit && LogClock() >= nextMeasure) {
            nextMeasure = LogClock() + MeasureMilliseconds;
            if (StagedPastLimit(atStart, installation.staging, installation.unpackLimit)) {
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
    overLimit = overLimit || StagedPastLimit(atStart, installation.staging, installation.unpackLimit);
    return {ChildExitStatus(unpacker), overLimit, true, writeBack};
}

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

}  // namespace

InstallOutcome CheckArchive(Installation* installation) {
    struct stat archiveStatus;
    const bool sized = fstat(installation->archive, &archiveStatus) == 0;
    installation->unpackLimit = UnpackLimit(sized ? static_cast<uint64_t>(archiveStatus.st_size) : 0);
    ArchiveListing listing;
    const int32_t listed = ListArchive(*installation, &listing);
    LogEvent("installation: listing exit status %d, %llu entries, %llu bytes, limit %llu bytes%s", static_cast<int>(listed),
             static_cast<unsigned long long>(listing.entries), static_cast<unsigned long long>(listing.unpackedBytes),
             static_cast<unsigned long long>(installation->unpackLimit), listing.encrypted ? ", encrypted" : "");
    if (listed < 0) return InstallOutcome::UnpackerNotStarted;
    if (listed != 0) return InstallOutcome::UnpackFailed;
    if (listing.encrypted) return InstallOutcome::EncryptedEntry;
    if (listing.unpackedBytes > installation->unpackLimit) return InstallOutcome::OverLimit;
    const std::optional<Volume> volume = VolumeOf(installer.installFolder);
    if (volume && NeededBytes(listing, volume->blockBytes) > volume->freeBytes) return InstallOutcome::NoSpace;
    return InstallOutcome::Done;
}

InstallOutcome MakeStaging(Installation* installation) {
    // Before the folder changes: a run ended from here on is recovered by the next one,
    // whatever folder that one is started for.
    // Without the note (no state folder fit to use) recovery still finds the staging folder
    // when the next run names this folder; only a run without launch parameters would not.
    if (!NoteInstallationInProgress(installer.installFolder)) {
        LogEvent("installation: the note of the installation could not be written");
    }
    installation->staging = MakeStagingFolder(installer.installFolder, &installation->stagingMark);
    if (installation->staging.empty()) return InstallOutcome::FolderUnusable;
    // The descriptor whose flush decides, opened before anything is unpacked: a write-back
    // that fails from here on is reported to it (and to the early write-back's duplicate,
    // which keeps it), whoever else flushes the volume meanwhile.
    installation->staged = open(installation->staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (installation->staged < 0) return InstallOutcome::FolderUnusable;
    FaultPoint(FaultStep::StagingMade);
    return InstallOutcome::Done;
}

InstallOutcome Unpack(Installation* installation) {
    ShowInstalling(installer.latestVersion);
    PollEvent();
    const int64_t startedAt = LogClock();
    const Unpacking unpacking = RunUnpacker(*installation);
    close(installation->archive);
    installation->archive = -1;
    installation->writtenBack = unpacking.writtenBack;
    installation->writeBack = unpacking.writeBack;
    LogEvent("installation: unpacker exit status %d, %lld ms", static_cast<int>(unpacking.status),
             static_cast<long long>(LogClock() - startedAt));
    FaultPoint(FaultStep::Unpacked);
    if (unpacking.status == UnpackerStopped) return InstallOutcome::AskedToEnd;
    if (unpacking.status < 0) return InstallOutcome::UnpackerNotStarted;
    if (unpacking.overLimit) return InstallOutcome::OverLimit;
    if (unpacking.status == UnpackerDiskFullStatus) return InstallOutcome::NoSpace;
    if (unpacking.status != 0) return InstallOutcome::UnpackFailed;
    return InstallOutcome::Done;
}

InstallOutcome CheckStagedBundle(Installation* installation) {
    if (!NormaliseStagedModes(installation->staging) || !StagedBundleComplete(installation->staging)) {
        return InstallOutcome::BundleIncomplete;
    }
    LogEvent("installation: staged bundle complete");
    std::string detail;
    const BundleSignature signature = CheckStagedSignature(installation->staging, &detail);
    LogEvent("installation: code signature %s, %s", SignatureVerdictNames[static_cast<int>(signature)], detail.c_str());
    if (signature == BundleSignature::Refused) return InstallOutcome::SignatureRefused;
    FaultPoint(FaultStep::Checked);
    return InstallOutcome::Done;
}
