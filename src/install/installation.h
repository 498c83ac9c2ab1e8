// The installation's steps, in the order InstallPackage takes them: what is needed checked,
// the install folder recovered, the archive checked, the staging folder made, the archive
// unpacked there, the staged bundle checked, flushed, swapped in, the swap flushed, the old
// bundle removed, the launcher handed the player. Each step changes only what its name
// says and returns an outcome: Done lets the next one follow; anything else ends the
// installation through EndInstallation, the one place that tells the player and the run
// log. All of an installation's own state lives in its Installation record.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/early_write_back.h"
#include "core/files.h"
#include "install/staging.h"

// How a step ended: done, asked to end, or what failed, each failure told in the error box.
enum class InstallOutcome {
    Done,        // the step did its work: the next one follows
    AskedToEnd,  // the run was asked to end (a signal): before the swap the staging folder
                 // goes; from the swap on, only the pauses and "open" are left out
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
    OldBundleAside,  // neither bundle in place: the staging folder is kept for the next run
};

// The folders a swap may change, opened before it, so that their flush is told of every
// write-back that fails from then on: the install folder, the unpacked folder (which the
// exchange or the rename in changes) and the staging folder (where two renames put the
// old bundle); -1 for one that could not be opened.
struct SwapFolders {
    int installFolder = -1;
    int unpacked = -1;
    int staging = -1;
};

// One installation: what the steps hand on to each other. The install folder, the
// version and the locks are the run's (installer in core/state.h).
struct Installation {
    std::string archivePath;          // the archive being installed
    int archive = -1;                 // it, opened by OpenCheckedArchive; -1 when it changed after its
                                      // check, and once unpacked (closed)
    FileIdentity archiveIdentity = {};  // the file the flow checked: the only one a failure deletes
    int64_t startedAt = 0;            // LogClock() when the installation began, for the run log
    std::string unzip;                // the unpacker found; CheckWhatIsNeeded
    uint64_t unpackLimit = 0;         // bytes the archive may unpack to; CheckArchive
    std::string staging;              // the staging folder, without a final "/"; empty until made
    int staged = -1;                  // it, open: the descriptor whose flush decides; MakeStaging
    int stagingMark = -1;             // its mark, open and locked; MakeStaging
    bool writtenBack = true;          // false when the early write-back met a failure; Unpack
    EarlyWriteBack* writeBack = nullptr;  // the early write-back, still running its last pass while
                                          // the staged bundle is checked; Unpack, stopped by
                                          // FlushStagedBundle
    SwapFolders swapFolders;          // SwapIn (its staging is staged); closed by FlushTheSwap
    std::optional<SwapOutcome> swap;  // how the swap ended, once it was tried; SwapIn
    bool swapFlushed = false;         // the swap reached the disk; FlushTheSwap
};

// The installation of the archive at archivePath, open at archive (from OpenCheckedArchive),
// begun now: the identity the flow checked (installer.archiveIdentity) taken with it.
Installation BeginInstallation(const std::string& archivePath, int archive);

// Changes nothing. ArchiveChanged when the archive is not open (it changed after its
// check), UnpackerMissing when no "unzip" is found, FolderForAdministrators or
// FolderUnusable (the run log saying why) when the install folder is no absolute folder
// this user may write. Done: installation->unzip names the unpacker.
InstallOutcome CheckWhatIsNeeded(Installation* installation);

// Puts the install folder in order after an installation that was ended half-way
// (RecoverInterruptedInstallation), when this run holds its lock; otherwise only logs that
// it did not. Always Done.
InstallOutcome RecoverInstallFolder(Installation* installation);

// Changes nothing: reads the archive's directory through the unpacker's listing, logged.
// UnpackerNotStarted, UnpackFailed (the listing failed), EncryptedEntry, OverLimit (it
// states more than the archive may unpack to), NoSpace (more than the volume holds).
// Done: installation->unpackLimit is the limit.
InstallOutcome CheckArchive(Installation* installation);

// Notes the installation in progress (logged when it cannot be) and makes its staging
// folder (MakeStagingFolder), open at installation->staged before anything is unpacked
// into it. FolderUnusable when it cannot be made or opened; what was made then stays in
// installation->staging for EndInstallation to remove.
InstallOutcome MakeStaging(Installation* installation);

// Shows the installing line and runs the unpacker on the opened archive into the staging
// folder while the progress window reports it, the volume written back as it goes (its
// last pass still running in installation->writeBack); the archive is closed after it. AskedToEnd when the run was asked to end meanwhile (the
// unpacker stopped and collected), UnpackerNotStarted, OverLimit (it wrote past the
// limit), NoSpace (its status for a full disk), UnpackFailed (any other failure status or
// a signal). Only the staging folder changes.
InstallOutcome Unpack(Installation* installation);

// Makes the staged tree's modes safe (NormaliseStagedModes) and judges the staged bundle:
// BundleIncomplete when it is no bundle the system can start, SignatureRefused when its
// code signature is refused (CheckBundleSignature, checked while the windows are served).
// Only the staged modes change.
InstallOutcome CheckStagedBundle(Installation* installation);

// AskedToEnd when the run was asked to end, else Done; changes nothing.
InstallOutcome StopIfAskedToEnd(Installation* installation);

// Stops the early write-back and flushes the staged bundle to the disk through
// installation->staged while the windows are served. FlushFailed when that flush or the
// early write-back failed.
InstallOutcome FlushStagedBundle(Installation* installation);

// Notes the swap in progress with the staged bundle's identity, opens the folders whose
// flush decides for it, puts the staged bundle in the launcher's place (SwapInBundle) and
// the other unpacked top-level entries beside it (PlaceOtherEntries). SwapFailed,
// SwapRefused: nothing in the install folder changed; OldBundleAside: neither bundle is
// in place. installation->swap says how the swap ended.
InstallOutcome SwapIn(Installation* installation);

// Flushes the swap (the install folder and the folders it changed) while the windows are
// served; once it holds, the build is remembered as installed in the folder, so that no
// older one goes in its place. Closes the swap's folders. Always Done: a swap that could
// not be flushed leaves installation->swapFlushed false, and the old bundle waits in its
// staging folder for the next run's recovery.
InstallOutcome FlushTheSwap(Installation* installation);

// Once the swap is on the disk, removes the staging folder with the old bundle in it and
// the installation's note; what had to stay, or a swap not flushed, is logged and its
// staging folder kept. Always Done.
InstallOutcome RemoveOldBundle(Installation* installation);

// Shows the installed line and pauses (100 ms, a poll, 1000 ms). Always Done.
InstallOutcome ShowInstalledAndPause(Installation* installation);

// Starts "open" on the launcher bundle, detached, the run log saying whether it started
// and why not. Always Done.
InstallOutcome OpenLauncher(Installation* installation);

// A step of the installation.
using InstallStep = InstallOutcome (*)(Installation*);

// The steps in the order InstallPackage takes them, up to the first whose outcome is not
// Done. What can be checked is checked before anything in the install folder changes; the
// staged bundle is on the disk before the swap, the swap before the old bundle goes.
inline constexpr InstallStep InstallationSteps[] = {
    CheckWhatIsNeeded,
    RecoverInstallFolder,
    CheckArchive,
    MakeStaging,
    Unpack,
    CheckStagedBundle,
    StopIfAskedToEnd,  // the last moment to end with nothing in the install folder changed
    FlushStagedBundle,
    SwapIn,
    FlushTheSwap,
    RemoveOldBundle,
    StopIfAskedToEnd,  // the swap's steps done: no pauses, no "open"
    ShowInstalledAndPause,
    StopIfAskedToEnd,
    OpenLauncher,
};

// The one end of an installation, for every outcome: Done ends the run; AskedToEnd before
// the swap removes the staging folder and the note, from the swap on leaves them; a
// failure removes the staging folder (unless it holds the only copy of the old bundle),
// the note, and the archive when it is still the file the flow checked (but for want of
// space, a failed flush, or the system refusing the swap), logs what failed and shows it
// in the error box. Then ExitInstaller.
[[noreturn]] void EndInstallation(const Installation& installation, InstallOutcome outcome);

// Milliseconds since the installation began, for the run log.
long long InstallationMilliseconds(const Installation& installation);
