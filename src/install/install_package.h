// The installation: the archive checked, unpacked into a staging folder and judged there,
// the new bundle swapped in, the launcher opened.
#pragma once

#include <string>

// Opens the archive at archivePath for the installation when it still is the trusted
// file the flow checked (installer.archiveIdentity): the descriptor pins that very file
// for the unpacker, whatever happens to its name. -1 when it is not, or cannot be opened.
int OpenCheckedArchive(const std::string& archivePath);

// Installs the archive at archivePath, open at archive (from OpenCheckedArchive; -1 counts
// as an archive changed after its check), into the install folder and ends the program;
// never returns. On success the new launcher bundle has taken the old one's place
// (the old one removed), "open" was started on it and the archive stays. On any failure
// (the archive no longer the trusted file the flow checked in installer.archiveIdentity,
// no "unzip" on PATH, an install folder that cannot be written, the unpacker failing or
// leaving no complete bundle, the swap failing) the installed bundle is as it was, no
// staging folder is left, the archive is deleted when it is still the user's own file,
// the error box says what failed, and "open" is not started.
[[noreturn]] void InstallPackage(const std::string& archivePath, int archive);
