// The memory of what this user's installer installed: for each install folder, the
// highest version it put there. A build below it is never installed again, whatever the
// launch parameters say, so that an old build log, validly signed and served again, cannot
// take a player back to a build with known faults.
//
// It is the file InstalledVersionsName in the user's state folder (StateFolder()), of this
// user alone (mode 0600), replaced whole by rename: the line "TALVEN installed versions 1",
// then for each folder two fields as LengthPrefixedField (core/text.h) writes them:
// "folder N:PATH\n" (the folder's real path, ending with "/") and "version N:NUMBER\n"
// (the version as WriteCNumber writes it).
#pragma once

#include <string>
#include <string_view>

// The highest version this user's installer has installed in installFolder, 0 when none
// is remembered (no memory, or none this program wrote and can read).
double VersionInstalledBefore(const std::string& installFolder);

// Remembers the version versionText names (VersionValue) as installed in installFolder,
// unless as high a one is remembered there already, the other folders' versions kept:
// written under another name, flushed, renamed into place and the state folder flushed.
// Only a plain decimal (IsPlainDecimal) of a finite value is remembered: another text
// ("0x10", read as 16) could put the memory above every genuine release to come. Called
// only once the launcher of that version is in place and on the disk, so that the memory
// is never ahead of the launcher. The run log says what was remembered, or that it could
// not be and why. False when it was not.
bool RememberInstalledVersion(const std::string& installFolder, std::string_view versionText);
