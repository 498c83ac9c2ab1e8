// The installation: the old bundle out, the archive unpacked, the launcher opened.
#pragma once

#include <string>

// Removes the old launcher bundle, unpacks archivePath into the install folder with
// "unzip" while the progress window reports it, opens the new bundle with "open" and
// ends the program. When the archive is no longer the trusted file the flow checked
// (installer.archiveIdentity), or "unzip" cannot be started, shows the error box and
// ends the program. Never returns.
[[noreturn]] void InstallPackage(const std::string& archivePath);

// The unpacker's argument text: the quoted archive path, "-d" and the quoted install
// folder without its final "/" (a lone "/" stays). Splits into exactly three arguments.
std::string UnpackArgumentText(const std::string& archivePath, const std::string& installFolder);

// The argument text for "open": the launcher bundle's path in the install folder, quoted,
// so that it splits into exactly one argument.
std::string HandOffArgumentText(const std::string& installFolder);
