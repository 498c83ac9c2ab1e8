// The note of an installation in progress: a file in the user's state folder naming the
// install folder whose launcher bundle is being replaced, so that the next run recovers
// that folder even when it is started without launch parameters (or with others). Once
// the staged bundle is ready to be swapped in, the note also names the version being
// installed and the staged bundle's identity, so that recovery knows the new bundle by
// identity when it finds it in the launcher's place.
//
// Form: the line "TALVEN installation note 2", then three fields as LengthPrefixedField
// (core/text.h) writes them: "folder" (the install folder, ending with "/"), "version"
// (as WriteCNumber writes it, "0" when not yet known) and "bundle" ("DEVICE:INODE" in
// decimal, empty when not yet known). An older build's note, the folder and a line feed,
// is read as a note naming the folder alone.
#pragma once

#include <optional>
#include <string>

#include "core/files.h"

// What the note says.
struct InstallationNote {
    std::string installFolder;                  // empty when there is no note of this user's
    double version = 0;                         // the version being installed; 0 when not noted
    std::optional<FileIdentity> stagedBundle;   // the staged bundle (device, inode), when noted
};

// Writes the note naming installFolder alone, flushed to the disk before this returns.
// False when it cannot be written (no state folder); an earlier note is then as it was.
bool NoteInstallationInProgress(const std::string& installFolder);

// Writes the note naming installFolder, version and the staged bundle's identity, flushed
// to the disk before this returns: called before the swap, with version 0 when the
// version's text is no plain decimal (it is never remembered). False when it cannot be
// written; the earlier note is then as it was.
bool NoteSwapInProgress(const std::string& installFolder, double version, const FileIdentity& stagedBundle);

// The note as written; an empty installFolder when there is no note, or none of this
// user's that can be read whole.
InstallationNote ReadInstallationNote();

// The install folder the note names; empty when there is no note, or none of this user's
// that can be read.
std::string NotedInstallation();

// Removes the note when it names installFolder; any other note stays.
void ClearInstallationNote(const std::string& installFolder);
