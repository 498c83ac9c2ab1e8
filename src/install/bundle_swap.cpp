// The installation's steps from a checked staged bundle to the old one gone: the staged
// bundle flushed, swapped in, the swap flushed, the old bundle removed. What the player will
// see is on the disk before it is put in place, and the swap before the old bundle goes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <utility>
#include <vector>

#include "core/early_write_back.h"
#include "core/events.h"
#include "core/fault_points.h"
#include "core/files.h"
#include "core/installed_versions.h"
#include "core/launch.h"
#include "core/run_log.h"
#include "core/settings.h"
#include "core/state.h"
#include "install/installation.h"
#include "install/installation_note.h"
#include "install/staging.h"
#include "platform/file_system.h"

namespace {

/* The run log's line for a flush that had to stop at the file system: the volume has no
   flush of the drive's own cache, which is no failure. */
void LogFlush(FlushResult flushed, const char* what) {
    if (flushed == FlushResult::NoDriveFlush) {
        LogEvent("installation: %s flushed with fsync alone, the volume has no flush of the drive's cache", what);
    }
}

/* Flushes the staged bundle to the disk, with everything else in the staging folder open
   at staged, opened before anything was unpacked into it. A test build can make it fail
   (the fault "flushing"). */
FlushResult FlushStaged(int staged) {
    if (FaultInjected(FaultStep::Flushing)) return FlushResult::Failed;
    if (FlushSkipped(FaultStep::Flushing)) return FlushResult::Flushed;
    return FlushFolderTree(staged);
}

/* Flushes the swap to the disk: the entries of the install folder and of the folders the
   swap changed (the staging folder only when two renames put the old bundle there), the
   drive's cache emptied through the staging folder's mark, a regular file of the volume.
   Failed when one could not be opened or flushed. A test build can make it fail (the
   fault "swap flush"). */
FlushResult FlushSwap(const Installation& installation) {
    if (FaultInjected(FaultStep::SwapFlush)) return FlushResult::Failed;
    if (FlushSkipped(FaultStep::SwapFlush)) return FlushResult::Flushed;
    const SwapFolders& folders = installation.swapFolders;
    std::vector<int> changed = {folders.installFolder, folders.unpacked};
    if (EntrySize(installation.staging + "/" + LauncherBundleName) != NothingThere) changed.push_back(folders.staging);
    const bool opened = std::find(changed.begin(), changed.end(), -1) == changed.end();
    return opened && installation.stagingMark >= 0 ? FlushToDisk(changed, installation.stagingMark) : FlushResult::Failed;
}

/* Notes the swap in progress: the note names the new bundle by identity before it goes
   in, so that the next run's recovery tells it from anything else in its place. */
void NoteTheSwap(const Installation& installation) {
    struct stat stagedBundle;
    const double version = IsPlainDecimal(installer.latestVersionText) ? installer.latestVersion : 0;
    if (lstat((UnpackedFolder(installation.staging) + "/" + LauncherBundleName).c_str(), &stagedBundle) != 0 ||
        !NoteSwapInProgress(installer.installFolder, version, IdentityOf(stagedBundle))) {
        LogEvent("installation: the note of the swap could not be written");
    }
}

/* The folders whose flush decides for the swap, opened before it changes them. */
SwapFolders OpenSwapFolders(const Installation& installation) {
    const auto openFolder = [](const std::string& path) { return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC); };
    return {openFolder(installer.installFolder), openFolder(UnpackedFolder(installation.staging)), installation.staged};
}

}  // namespace

InstallOutcome FlushStagedBundle(Installation* installation) {
    // A staged bundle that cannot be flushed is never swapped in. Flushing waits on the
    // disk for as long as it takes to write a large bundle: the windows are served meanwhile.
    FlushResult flushed = FlushResult::Failed;
    bool writtenBack = installation->writtenBack;
    RunServingWindows([&] {
        writtenBack = StopEarlyWriteBack(std::exchange(installation->writeBack, nullptr)) && writtenBack;
        FaultPoint(FaultStep::Flushing);
        flushed = FlushStaged(installation->staged);
    });
    installation->writtenBack = writtenBack;
    if (!writtenBack || flushed == FlushResult::Failed) return InstallOutcome::FlushFailed;
    LogFlush(flushed, "the staged bundle");
    FaultPoint(FaultStep::Flushed);
    return InstallOutcome::Done;
}

InstallOutcome SwapIn(Installation* installation) {
    NoteTheSwap(*installation);
    installation->swapFolders = OpenSwapFolders(*installation);
    installation->swap = SwapInBundle(installation->staging, installer.installFolder);
    if (installation->swap == SwapOutcome::OldBundleAside) return InstallOutcome::OldBundleAside;
    if (installation->swap == SwapOutcome::Unchanged) return InstallOutcome::SwapFailed;
    if (installation->swap == SwapOutcome::Refused) return InstallOutcome::SwapRefused;
    LogEvent("installation: swapped in, %lld ms", InstallationMilliseconds(*installation));
    PlaceOtherEntries(installation->staging, installer.installFolder);
    FaultPoint(FaultStep::OtherEntriesPlaced);
    return InstallOutcome::Done;
}

InstallOutcome FlushTheSwap(Installation* installation) {
    FlushResult swapped = FlushResult::Failed;
    // The worker gets its own copies of what it reads of the shared record.
    const std::string installFolder = installer.installFolder;
    const std::string version = installer.latestVersionText;
    RunServingWindows([&] {
        swapped = FlushSwap(*installation);
        if (swapped != FlushResult::Failed) {
            FaultPoint(FaultStep::SwapFlushed);
            // The new launcher is on the disk: from here no older build goes in its place.
            RememberInstalledVersion(installFolder, version);
        }
    });
    SwapFolders& folders = installation->swapFolders;
    for (int* fd : {&folders.installFolder, &folders.unpacked, &folders.staging}) {
        if (*fd >= 0) close(std::exchange(*fd, -1));
    }
    installation->staged = -1;  // closed with the swap's folders
    installation->swapFlushed = swapped != FlushResult::Failed;
    LogFlush(swapped, "the swap");
    return InstallOutcome::Done;
}

InstallOutcome RemoveOldBundle(Installation* installation) {
    // Until the swap is on the disk the old bundle waits in its marked staging folder: when
    // the flush failed, it stays there, and the next run's recovery removes it. Removing
    // waits on the disk for as long as it takes to free a large bundle.
    if (!installation->swapFlushed) {
        LogEvent("installation: the swap could not be flushed; the old bundle stays in %s for the next run",
                 LogQuoted(installation->staging).c_str());
        return InstallOutcome::Done;
    }
    if (installation->swap == SwapOutcome::SwappedOtherKept) {
        LogEvent("installation: %s kept with what came out of the launcher's place", LogQuoted(installation->staging).c_str());
        return InstallOutcome::Done;
    }
    RunServingWindows([&] { RemoveStagingFolder(installation->staging, installation->stagingMark); });
    FaultPoint(FaultStep::OldBundleRemoved);
    ClearInstallationNote(installer.installFolder);
    return InstallOutcome::Done;
}
