// One installer at a time, and what an earlier one left half-done put right first.
#pragma once

// Takes the per-user lock (in the user's state folder), then this user's lock of the
// install folder (InstallFolderLockPath of installer.installFolder), both held until the
// process ends; the exit routine removes the install folder's lock file. When another
// installer (or its unpacker) holds either, says so in the error box and ends the program
// through ExitInstaller, having changed nothing. A lock that cannot be made, or whose path
// holds something not the user's own file (left alone), is logged and the run goes on
// without it.
void TakeInstallerLocks();

// Holding the locks: recovers an installation that an earlier run of this user left
// half-done in the folder its note names (taking that folder's lock for the while, its
// file removed after) and in installer.installFolder. A folder whose lock is not held
// (another installer holds it, or it could not be taken) is not recovered, and the run
// log says why. The note goes once its folder holds no staging folder of ours. Holding
// the per-user lock, it also removes the private archive folders that earlier runs of
// this user left in the temporary folder.
void RecoverEarlierInstallations();
