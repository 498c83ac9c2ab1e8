// The staging of a new launcher bundle: a private folder inside the install folder, on
// the same volume, where the archive is unpacked and judged before the new bundle takes
// the old one's place by rename. Paths of install folders end with "/".
#pragma once

#include <cstdint>
#include <string>

// Puts the install folder in order after an installation that was ended half-way; the
// caller holds the install folder's lock. Only staging folders of ours are touched: an
// entry named ".TalvenLauncher.app.staging-" and six ASCII letters or digits that, opened
// once without following a link, is a folder of the user running the installer, mode
// 0700, carrying the mark MakeStagingFolder gives (all checked through that descriptor).
// One whose mark another open file has locked (an unpacker that outlived its run still
// writes there) is left as it is. The installation note, when it names installFolder,
// tells the new bundle by identity (or, once the memory holds the note's version, which is
// written only after the swap's flush held, by a bundle in place holding
// Contents/Info.plist): when the launcher's place holds it, the swap is
// flushed, the note's version remembered (RememberInstalledVersion) and the old bundle
// goes with its staging folder. Otherwise the old bundle a staging folder holds aside
// (after the first of two renames, or exchanged out: anything in the unpacked folder but
// the staged bundle the note names) is put back, and what sat in its place, if anything,
// is moved beside the launcher under a kept name ("TalvenLauncher.app.kept-" and six
// letters or digits) and logged. What came out of the place and holds no
// Contents/Info.plist is moved beside it too, never removed. Then the folder is removed
// through its descriptor (RemoveOpenedFolderTree: what cannot go is logged and stays). A
// staging folder whose old bundle could not be put back, whose swap could not be flushed,
// or whose bundle's place cannot be examined is kept whole. Nothing else in the folder is
// touched. True when no staging folder of ours is left.
bool RecoverInterruptedInstallation(const std::string& installFolder);

// Makes a fresh staging folder inside installFolder: mode 0700, its mark (the marker
// file) and the empty folder "unpacked" for the unpacker in it, so that it is recoverable
// from the moment it holds anything. *markLock is the mark open and locked (LockOpenFile)
// before anything else goes in: hand it to the unpacker too, so that no recovery touches
// the folder while either lives. Its path without a final "/"; empty when it cannot be
// made, and then nothing is left behind and *markLock is -1.
std::string MakeStagingFolder(const std::string& installFolder, int* markLock);

// Removes the staging folder at staging (from MakeStagingFolder) through a descriptor:
// opened once without following a link, taken only while it is a staging folder of ours
// (as recovery takes them) whose mark's lock is markLock or can be taken now, and removed
// as RemoveOpenedFolderTree removes; so a folder renamed into its name meanwhile is never
// touched. True when it is gone; false, logged, when it is not ours or had to stay.
bool RemoveStagingFolder(const std::string& staging, int markLock);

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
// file, and Contents/MacOS/<name>, an executable regular file, neither a link, and the
// Info.plist is a property list whose CFBundleExecutable names an executable regular
// file in Contents/MacOS (BundleExecutableNamed): a bundle the system can start. False
// otherwise; nothing is changed either way.
bool StagedBundleComplete(const std::string& staging);

// How a swap ended.
enum class SwapOutcome {
    Swapped,         // the new bundle is in place; the old one, if any, lies in staging
    SwappedOtherKept,  // the new bundle is in place; what came out of its place is no bundle that
                       // was there and could not be moved beside it: it lies in staging, which
                       // must be kept
    Unchanged,       // the new bundle is not in place; the installed entry is where and as it was
    OldBundleAside,  // neither is in place: the old bundle lies in staging, which must be
                     // kept for the next run's recovery to put it back
    Refused,         // as Unchanged, the system having refused the change (EPERM): on macOS,
                     // App Management guarding an app another team signed
};

// Puts the unpacked bundle in the place of the installed one: in one step where the
// system can exchange two entries, else the installed one is renamed aside into staging
// and the new one renamed in; when the second rename fails, the old one is renamed back.
// An installed bundle that is a link is moved as the link. Before the swap, what lies at
// the launcher's name is looked at through the install folder's descriptor and its
// identity (device, inode) noted; after it, the entry that came out stays in staging, to
// be removed with it, only when it has that identity and holds Contents/Info.plist.
// Anything else (a folder or file a co-writer of the install folder moved into the place
// meanwhile, a folder that is no bundle) is moved beside the launcher under a kept name
// ("TalvenLauncher.app.kept-" and six letters or digits), the run log saying what and
// where, and the swap counts as done. With nothing in the place, the new bundle is put
// there by a rename that replaces nothing. A test build can make the system refuse it
// (the fault "swap").
SwapOutcome SwapInBundle(const std::string& staging, const std::string& installFolder);

// Moves the other unpacked top-level entries into installFolder by rule: only names that
// do not begin with "." and are not "__MACOSX", and never a link, each by a rename that never replaces
// anything and is never merged into a folder already there. An entry the rule keeps out,
// whose name is taken, or that the file system cannot rename without replacing stays in
// staging, and the run log names it (the first few, then their count).
void PlaceOtherEntries(const std::string& staging, const std::string& installFolder);
