// One installer at a time, and what an earlier one left half-done put right first.
#pragma once

// Takes the per-user lock (in the user's state folder), then the install folder's lock
// (in installer.installFolder), both held until the process ends. When another installer
// holds either, says so in the error box and ends the program through ExitInstaller,
// having changed nothing. A lock that cannot be made is logged and the run goes on
// without it.
void TakeInstallerLocks();

// Holding the locks: recovers an installation that an earlier run of this user left
// half-done in the folder its note names (locking that folder for the while, and leaving
// it alone when another installer holds it) and in installer.installFolder. The note goes
// once its folder holds no staging folder of ours. Holding the per-user lock, it also
// removes the private archive folders that earlier runs of this user left in the
// temporary folder.
void RecoverEarlierInstallations();
