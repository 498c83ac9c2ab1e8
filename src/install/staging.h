// The staging of a new launcher bundle: a private folder inside the install folder, on
// the same volume, where the archive is unpacked and judged before the new bundle takes
// the old one's place by rename. Paths of install folders end with "/".
#pragma once

#include <cstdint>
#include <string>

// Puts the install folder in order after an installation that was ended half-way. Only
// recoverable staging folders (RecoverableStagingFolder) are touched: when no launcher
// bundle is in place, an old bundle that one holds aside is put back; then each is
// removed (RemoveFolderTree: what cannot go is logged and stays). A staging folder whose
// old bundle could not be put back (or whose bundle's place cannot be examined) is kept
// whole, with the only copy of that bundle. Nothing else in the folder is touched. True
// when no recoverable staging folder is left.
bool RecoverInterruptedInstallation(const std::string& installFolder);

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

// Bytes of the regular files under the staging folder's unpacked folder, links not
// followed; 0 when it cannot be opened. What vanishes while it counts is not counted.
uint64_t StagedBytes(const std::string& staging);

// Makes the unpacked tree's modes safe, whatever the archive gave them: every folder
// readable, writable and searchable by the user, every file readable by the user (so that
// it can be opened to be flushed), nothing writable by group or others,
// no setuid or setgid bit. Links are left alone. True when every entry reached now has
// such a mode; false when the unpacked folder or a mode could not be changed.
bool NormaliseStagedModes(const std::string& staging);

// True when the unpacked launcher bundle, its Contents and Contents/MacOS are folders
// (each itself, reached without following a link) holding Contents/Info.plist, a regular
// file, and Contents/MacOS/<name>, an executable regular file, neither a link. False
// otherwise; nothing is changed either way.
bool StagedBundleComplete(const std::string& staging);

// How a swap ended.
enum class SwapOutcome {
    Swapped,         // the new bundle is in place; the old one, if any, lies in staging
    Unchanged,       // the new bundle is not in place; the installed entry is where and as it was
    OldBundleAside,  // neither is in place: the old bundle lies in staging, which must be
                     // kept for the next run's recovery to put it back
};

// Puts the unpacked bundle in the place of the installed one: in one step where the
// system can exchange two entries, else the installed one is renamed aside into staging
// and the new one renamed in; when the second rename fails, the old one is renamed back.
// An installed bundle that is a link is moved as the link.
SwapOutcome SwapInBundle(const std::string& staging, const std::string& installFolder);

// Moves the other unpacked top-level entries into installFolder by rule: only names that
// do not begin with "." and are not "__MACOSX", each by a rename that never replaces
// anything and is never merged into a folder already there. An entry the rule keeps out,
// whose name is taken, or that the file system cannot rename without replacing stays in
// staging, and the run log names it (the first few, then their count).
void PlaceOtherEntries(const std::string& staging, const std::string& installFolder);
