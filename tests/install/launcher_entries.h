// The entries of a launcher bundle in a hand-made archive, for the installation tests.
#pragma once

#include <string>
#include <vector>

#include "launcher_info.h"
#include "zip_writer.h"

// The entries of a launcher bundle that tells itself apart by tag.
inline std::vector<ZipEntry> LauncherEntries(const std::string& tag) {
    return {{"TalvenLauncher.app/", "", S_IFDIR | 0755},
            {"TalvenLauncher.app/Contents/", "", S_IFDIR | 0755},
            {"TalvenLauncher.app/Contents/Info.plist", LauncherInfoPlist(tag)},
            {"TalvenLauncher.app/Contents/MacOS/", "", S_IFDIR | 0755},
            {"TalvenLauncher.app/Contents/MacOS/TalvenLauncher", "#!/bin/sh\n# " + tag + "\n", S_IFREG | 0755},
            {"TalvenLauncher.app/Contents/Resources/", "", S_IFDIR | 0755},
            {"TalvenLauncher.app/Contents/Resources/" + tag + ".txt", tag}};
}

// The new bundle's entries followed by more.
inline std::vector<ZipEntry> NewBundleWith(const std::vector<ZipEntry>& more) {
    std::vector<ZipEntry> entries = LauncherEntries("new");
    entries.insert(entries.end(), more.begin(), more.end());
    return entries;
}
