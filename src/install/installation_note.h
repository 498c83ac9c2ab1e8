// The note of an installation in progress: a file in the user's state folder naming the
// install folder whose launcher bundle is being replaced, so that the next run recovers
// that folder even when it is started without launch parameters (or with others).
#pragma once

#include <string>

// Writes the note naming installFolder, flushed to the disk before this returns. False
// when it cannot be written (no state folder); an earlier note is then as it was.
bool NoteInstallationInProgress(const std::string& installFolder);

// The install folder the note names; empty when there is no note, or none of this user's
// that can be read.
std::string NotedInstallation();

// Removes the note when it names installFolder; any other note stays.
void ClearInstallationNote(const std::string& installFolder);
