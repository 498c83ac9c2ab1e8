/*
 * Both paths are built afresh from the state record at each call, so they follow archiveFolder and
 * packageFileName.
 */
#include "core/state.h"

#include "core/settings.h"

InstallerState installer{};

std::string ArchivePath() {
    const std::string folder = installer.archiveFolder.empty() ? std::string(TempFolder) : installer.archiveFolder + "/";
    return folder + installer.packageFileName;
}

std::string ArchiveRecordPath() {
    return ArchivePath() + ".build";
}
