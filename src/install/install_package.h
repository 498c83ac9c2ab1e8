// The installation: the archive checked, unpacked into a staging folder and judged there,
// the new bundle swapped in, the launcher opened. Its steps, one by one, are in
// install/installation.h.
#pragma once

#include <string>

// Opens the archive at archivePath for the installation when it still is the trusted
// file the flow checked (installer.archiveIdentity): the descriptor pins that very file
// for the unpacker, whatever happens to its name. In this run's private folder the file
// may have another name that was linked to it before it moved there. -1 when it is not
// that file, or cannot be opened.
int OpenCheckedArchive(const std::string& archivePath);

// Installs the archive at archivePath, open at archive (from OpenCheckedArchive; -1 counts
// as an archive changed after its check), into the install folder and ends the program;
// never returns. On success the new launcher bundle has taken the old one's place
// (the old one removed), "open" was started on it and the archive stays. On any failure
// (the archive no longer the trusted file the flow checked in installer.archiveIdentity,
// no "unzip" on PATH, an install folder that cannot be written, the unpacker failing or
// leaving no complete bundle, the new bundle's code signature refused (CheckBundleSignature
// in platform/bundle_signature.h), the staged bundle not taken by the disk (its flush failed), the
// swap failing) the installed bundle is as it was, no staging folder is left, the archive
// is deleted when it is still the very file the flow checked (and its record with it) but
// for want of space or a failed flush, the error box says what failed, and "open" is not
// started; only when neither bundle could be put in place does the staging folder stay,
// with the old bundle for the next run to put back, and the error box says so. The
// staged bundle reaches the disk before the swap, the swap (the install folder and the
// folders it changed) before the old bundle is removed: when the swap's flush fails, the
// old bundle stays in its marked staging folder for the next run's recovery, the
// installation note with it, and the run goes on to "open". Asked to end (a signal) before the swap, it stops the unpacker, removes the staging folder and ends; from the
// swap on, it finishes the swap's steps and ends without the pauses and "open".
[[noreturn]] void InstallPackage(const std::string& archivePath, int archive);
