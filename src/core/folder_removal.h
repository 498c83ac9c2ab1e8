// Folder removal through descriptors, the one way the program removes a folder with what
// is in it: each folder opened once, never through a link, and removed only while its
// name still names it.
#pragma once

#include <string>

// Removes the folder open at folder, whose name in the folder open at parent is name (path
// names it for the run log), with everything in it: each folder inside is opened once from
// its parent's descriptor without following a link and emptied through it, links inside
// are unlinked, never followed. Folders of the user running the installer are made
// readable, writable and searchable by that user before they are emptied, so that no mode
// an archive gave them keeps their entries in. Each folder is unlinked from its parent
// only while its name there still names that very folder (device and inode), so that
// nothing renamed into its place meanwhile is removed. A folder that something filled
// after its walk had passed (a download's worker that was just starting makes its file in
// its private folder so) is emptied once more. An entry that cannot be removed is logged
// (the first few of each call, then their count) and passed over; the removal carries on
// with the rest. The entry last of the folder itself (when not nullptr: the mark that
// tells the folder is ours) goes only once everything else in it has gone, so a folder
// that has to stay keeps it. True when the folder itself is gone; false when anything of
// it had to stay. The descriptors stay the caller's.
bool RemoveOpenedFolderTree(int parent, const std::string& name, int folder, const std::string& path,
                            const char* last = nullptr);

// Removes the folder at path (its last part a name, no final "/") as RemoveOpenedFolderTree
// removes it: the folder that holds it opened by its path, the folder itself opened once
// from that without following a link. True when nothing is at path any more, nothing
// having been there included; false, logged, when what is there is no folder opened so (a
// link, a file) or anything of it had to stay.
bool RemoveFolderTree(const std::string& path, const char* last = nullptr);
