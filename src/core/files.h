// File-system queries shared by start-up, the flow and the installation.
#pragma once

#include <cstdint>
#include <string>

inline constexpr int64_t NothingThere = -1;
inline constexpr int64_t FolderThere = -2;

// The entry at path, links followed: NothingThere when nothing is there or it cannot
// be examined (a dangling link too), FolderThere for a folder, else the size in bytes.
int64_t PathSize(const std::string& path);

// The bundle's Contents folder for an executable at X.app/Contents/MacOS/name;
// empty when the executable does not lie in such a bundle.
std::string BundleContentsFolder(const std::string& executablePath);
