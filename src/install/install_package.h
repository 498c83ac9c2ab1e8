// The installation: the archive checked, unpacked into a staging folder and judged there,
// the new bundle swapped in, the launcher opened.
#pragma once

#include <string>

// Installs the archive at archivePath into the install folder and ends the program;
// never returns. On success the new launcher bundle has taken the old one's place
// (the old one removed), "open" was started on it and the archive stays. On any failure
// (the archive no longer the trusted file the flow checked in installer.archiveIdentity,
// no "unzip" on PATH, an install folder that cannot be written, the unpacker failing or
// leaving no complete bundle, the swap failing) the installed bundle is as it was, no
// staging folder is left, the archive is deleted when it is still the user's own file,
// the error box says what failed, and "open" is not started.
[[noreturn]] void InstallPackage(const std::string& archivePath);
