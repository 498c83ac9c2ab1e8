// Folder removal that never follows a symbolic link.
#pragma once

#include <string>

// Removes the folder and everything in it, links unlinked, never followed; the first
// failure stops. True when the folder itself is gone.
bool RemoveFolderTree(const std::string& path);
