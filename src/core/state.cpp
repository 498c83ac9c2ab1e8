#include "core/state.h"

#include "core/settings.h"

InstallerState installer{};

std::string ArchivePath() {
    return std::string(TempFolder) + installer.packageFileName;
}
