// The staging of a new launcher bundle: a private folder inside the install folder, on
// the same volume, where the archive is unpacked and judged before the new bundle takes
// the old one's place by rename. Paths of install folders end with "/".
#pragma once

#include <string>

// Puts the install folder in order after an installation that was ended half-way. Only
// recoverable staging folders (RecoverableStagingFolder) are touched: when no launcher
// bundle is in place, an old bundle that one holds aside is put back; then each is
// removed (RemoveFolderTree: what cannot go is logged and stays). Nothing else in the
// folder is touched.
void RecoverInterruptedInstallation(const std::string& installFolder);

// True when the entry name in installFolder is a staging folder that recovery may put
// back and remove: ".TalvenLauncher.app.staging-" followed by exactly six ASCII letters or
// digits, a folder itself (no link) owned by the user running the installer with mode
// 0700, that either carries the mark MakeStagingFolder gives (its marker file, a trusted
// file naming the program) or, made by an earlier release that gave none, holds nothing
// but "unpacked" and/or "TalvenLauncher.app". False for anything else; nothing is changed.
bool RecoverableStagingFolder(const std::string& installFolder, const std::string& name);

// Makes a fresh staging folder inside installFolder: mode 0700, its mark (the marker
// file) and the empty folder "unpacked" for the unpacker in it, so that it is recoverable
// from the moment it holds anything. Its path without a final "/"; empty when it cannot
// be made, and then nothing is left behind.
std::string MakeStagingFolder(const std::string& installFolder);

// The folder in staging that the unpacker unpacks into.
std::string UnpackedFolder(const std::string& staging);

// True when the unpacked launcher bundle is a folder (itself, not a link) whose
// Contents/Info.plist is a file and whose launcher program Contents/MacOS/<name> is an
// executable file. False otherwise; nothing is changed either way.
bool StagedBundleComplete(const std::string& staging);

// Puts the unpacked bundle in the place of the installed one: in one step where the
// system can exchange two entries, else the installed one is renamed aside into staging
// and the new one renamed in. An installed bundle that is a link is moved as the link.
// True when the new bundle is in place; the old one, if any, then lies in staging. False
// when it is not: the installed entry is then where and as it was.
bool SwapInBundle(const std::string& staging, const std::string& installFolder);

// Moves the other unpacked top-level entries into installFolder where no entry of that
// name is; into a folder there (itself, not a link) entry by entry in the same way. What
// is already there is kept, and what cannot be moved stays in staging.
void PlaceOtherEntries(const std::string& staging, const std::string& installFolder);
