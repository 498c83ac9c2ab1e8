// Folder removal that never follows a symbolic link.
#pragma once

#include <string>

// Removes the folder at path and everything in it; links inside are unlinked, never
// followed, and a path that is itself a link is not a folder here. Folders of the user
// running the installer are made readable, writable and searchable by that user before
// they are emptied, so that no mode an archive gave them keeps their entries in. An entry
// that cannot be removed is logged (the first few of each call, then their count) and
// passed over; the removal carries on with the rest. True when the folder itself is gone;
// false when path is no folder or anything of it had to stay.
bool RemoveFolderTree(const std::string& path);
