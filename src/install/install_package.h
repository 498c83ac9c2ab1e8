// The installation: the old bundle out, the archive unpacked, the launcher opened.
#pragma once

#include <string>

// Removes the old launcher bundle, unpacks archivePath into the install folder with
// "unzip" while the progress window reports it, opens the new bundle with "open" and
// ends the program. Never returns.
[[noreturn]] void InstallPackage(const std::string& archivePath);
