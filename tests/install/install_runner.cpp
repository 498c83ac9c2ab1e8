// Runs the installation alone, with the scripted toolkit:
//   install_runner INSTALL_FOLDER VERSION ARCHIVE
// The process is prepared, the run log opened (the log where HOME and XDG_STATE_HOME say)
// and the installer's locks taken as start-up does them, and the install folder made
// absolute. With TALVEN_SWAP_ARCHIVE set, that file is renamed over the archive right
// after the archive was checked.
#include <cstdio>
#include <cstdlib>

#include "app/one_installer.h"
#include "app/startup.h"
#include "core/launch.h"
#include "core/run_log.h"
#include "core/state.h"
#include "install/install_package.h"
#include "platform/places.h"
#include "platform/toolkit.h"
#include "ui/progress_screen.h"

int main(int argc, char** argv) {
    PrepareProcess();
    PrepareToolkit(&argc, &argv);
    if (argc != 4) return 64;
    KeepProcessArguments(argc, argv);
    OpenRunLog(RunLogPath());
    installer.installFolder = AbsoluteFolder(argv[1]);
    TakeInstallerLocks();
    installer.latestVersionText = argv[2];
    installer.latestVersion = VersionValue(argv[2]);
    OpenProgressScreen();
    TrustedFile(argv[3], &installer.archiveIdentity);  // as the flow does before it installs
    if (const char* swapped = std::getenv("TALVEN_SWAP_ARCHIVE")) std::rename(swapped, argv[3]);
    InstallPackage(argv[3], OpenCheckedArchive(argv[3]));
}
