// Folder removal through descriptors: each folder opened once, never through a link, and
// removed only while its name still names it.
#pragma once

#include <string>

// Removes the folder open at folder, whose name in the folder open at parent is name (path
// names it for the run log), with everything in it: each folder inside is opened once from
// its parent's descriptor without following a link and emptied through it, links inside
// are unlinked, never followed. Folders of the user running the installer are made
// readable, writable and searchable by that user before they are emptied, so that no mode
// an archive gave them keeps their entries in. Each folder is unlinked from its parent
// only while its name there still names that very folder (device and inode), so that
// nothing renamed into its place meanwhile is removed. An entry that cannot be removed is
// logged (the first few of each call, then their count) and passed over; the removal
// carries on with the rest. The entry last of the folder itself (when not nullptr: the
// mark that tells the folder is ours) goes only once everything else in it has gone, so a
// folder that has to stay keeps it. True when the folder itself is gone; false when
// anything of it had to stay. The descriptors stay the caller's.
bool RemoveOpenedFolderTree(int parent, const std::string& name, int folder, const std::string& path,
                            const char* last = nullptr);
