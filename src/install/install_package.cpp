// The installation and the hand-off to the launcher: the last step of every run that
// gets this far.
#include "install/install_package.h"

#include "core/events.h"
#include "core/exit.h"
#include "core/files.h"
#include "core/settings.h"
#include "core/state.h"
#include "install/folders.h"
#include "install/process.h"
#include "ui/progress_screen.h"

namespace {

// Told when the unpacker cannot be started: by then the old launcher is gone.
constexpr char UnpackerMissingText[] =
    "압축을 풀 프로그램(unzip)을 시작할 수 없습니다. 기존 런처는 이미 삭제되었으므로 "
    "TALVEN을 다시 설치해 주세요.";

// Told when the archive changed after it was checked: by then the old launcher is gone.
constexpr char ArchiveChangedText[] =
    "설치 파일이 확인 후에 바뀌어 설치하지 않았습니다. 기존 런처는 이미 삭제되었으므로 "
    "TALVEN을 다시 설치해 주세요.";

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

}  // namespace

std::string UnpackArgumentText(const std::string& archivePath, const std::string& installFolder) {
    std::string destination = installFolder;
    if (destination.size() > 1 && destination.back() == '/') destination.pop_back();
    return Quoted(archivePath) + " -d " + Quoted(destination);
}

std::string HandOffArgumentText(const std::string& installFolder) {
    return Quoted(installFolder + LauncherBundleName);
}

void InstallPackage(const std::string& archivePath) {
    const std::string bundle = installer.installFolder + LauncherBundleName;
    if (PathSize(bundle) == FolderThere) RemoveFolderTree(bundle);
    ShowInstalling(installer.latestVersion);
    PollEvent();

    // The archive must still be the one the flow checked: no one may swap the name
    // between that check and the unpacker's start.
    if (!SameTrustedArchive(archivePath, installer.archiveIdentity)) {
        ShowErrorBox(ErrorTitle, ArchiveChangedText);
        ExitInstaller();
    }
    ChildHandle* unpacker =
        StartChild("unzip", UnpackArgumentText(archivePath, installer.installFolder), installer.installFolder);
    if (unpacker == nullptr) {
        ShowErrorBox(ErrorTitle, UnpackerMissingText);
        ExitInstaller();
    }
    // The window is serviced once per line of the unpacker's report, and only then.
    while (ChildRunning(unpacker)) {
        if (PendingOutput(unpacker) != 0) {
            ReadChildLine(unpacker);
            PollEvent();
        }
    }

    ShowInstalled(installer.latestVersion);
    Pause(100);
    PollEvent();
    Pause(1000);
    LaunchDetached("open", HandOffArgumentText(installer.installFolder), installer.installFolder);
    ExitInstaller();
}
