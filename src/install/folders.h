// Folder removal that never follows a symbolic link.
#pragma once

#include <string>

// Removes the folder at path and everything in it; links inside are unlinked, never
// followed, and a path that is itself a link is not a folder here. True when the folder
// itself is gone. False when path is no folder, or at the first entry that cannot be
// removed: the removal stops there and what remains stays.
bool RemoveFolderTree(const std::string& path);
