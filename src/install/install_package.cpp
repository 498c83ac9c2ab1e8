// The installation and the hand-off to the launcher: the last step of every run that
// gets this far. Everything that can be checked is checked before the install folder
// changes; the archive is unpacked into a staging folder and judged there; only a
// complete new bundle takes the old one's place. The steps are in installation.h; this
// file holds their order, the checks before anything changes, the hand-off and the one
// end of every installation.
#include "install/install_package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <optional>
#include <string_view>

#include "core/events.h"
#include "core/exit.h"
#include "core/files.h"
#include "core/run_log.h"
#include "core/settings.h"
#include "core/state.h"
#include "install/folder_access.h"
#include "install/installation.h"
#include "install/installation_note.h"
#include "install/process.h"
#include "install/staging.h"
#include "platform/processes.h"
#include "ui/progress_screen.h"

namespace {

constexpr char DamagedText[] = "설치 파일이 손상되어 압축을 풀지 못했습니다. 설치된 클라이언트는 그대로입니다.";

// What the player and the run log are told of each failure.
struct FailureWords {
    const char* text;  // the error box's: what failed, and that the installed client is as it was
    const char* name;  // the run log's
};

// The failures' words, in InstallOutcome's order from ArchiveChanged on. An archive that
// would not stay within bounds is damaged to the player: it cannot be the build the
// service offers.
constexpr FailureWords Failures[] = {
    {"설치 파일이 확인 후에 바뀌어 설치하지 않았습니다. 설치된 클라이언트는 그대로입니다.", "archive changed after its check"},
    {"압축을 풀 프로그램(unzip)을 찾을 수 없어 설치하지 못했습니다. 설치된 클라이언트는 그대로입니다.", "unzip not found"},
    {"설치 폴더에 쓸 수 없어 설치하지 못했습니다. 설치된 클라이언트는 그대로입니다.", "install folder unusable"},
    {"설치 폴더에는 관리자만 쓸 수 있어 설치하지 못했습니다. 관리자 계정으로 로그인한 뒤 다시 실행해 주세요. 설치된 클라이언트는 "
     "그대로입니다.",
     "install folder writable by administrators only"},
    {"압축을 풀 프로그램(unzip)을 시작할 수 없어 설치하지 못했습니다. 설치된 클라이언트는 그대로입니다.", "unzip not started"},
    {"설치 공간이 부족합니다. 디스크 공간을 확인해 주세요.", "not enough space"},
    {DamagedText, "unpacking failed"},
    {DamagedText, "encrypted entry"},
    {DamagedText, "unpacks past its limit"},
    {"설치 파일에 런처가 온전히 들어 있지 않아 설치하지 못했습니다. 설치된 클라이언트는 그대로입니다.", "staged bundle incomplete"},
    {"새 클라이언트의 서명을 확인할 수 없어 설치하지 않았습니다.", "code signature refused"},
    {"설치 파일을 디스크에 기록하지 못했습니다. 설치된 클라이언트는 그대로입니다.", "staged bundle not flushed"},
    {"새 런처로 바꾸지 못했습니다. 설치된 클라이언트는 그대로입니다.", "swap failed"},
    {"macOS가 클라이언트 변경을 허용하지 않았습니다. 시스템 설정 > 개인정보 보호 및 보안 > 앱 관리에서 TALVEN Installer를 허용한 뒤 다시 "
     "실행해 주세요.",
     "swap refused by the system (EPERM; on macOS, App Management)"},
    {"설치를 마치지 못했습니다. 다음 실행 때 이전 클라이언트를 되살립니다.",
     "swap failed and the old bundle not put back; its staging folder is kept for the next run"},
};
constexpr int FirstFailure = static_cast<int>(InstallOutcome::ArchiveChanged);
static_assert(sizeof Failures / sizeof Failures[0] == static_cast<int>(InstallOutcome::OldBundleAside) - FirstFailure + 1,
              "words for every failure");

const FailureWords& WordsOf(InstallOutcome failure) {
    return Failures[static_cast<int>(failure) - FirstFailure];
}

// Where the installation finds a system program: in the build's program folder when it
// names one (the system's own on macOS), else along PATH's absolute entries.
std::optional<std::string> FindSystemProgram(std::string_view program) {
    const std::string_view folder = SystemProgramFolder;
    if (folder.empty()) return FindOnPath(program);
    const std::string path = std::string(folder) + "/" + std::string(program);
    struct stat status;
    if (stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(path.c_str(), X_OK) == 0) return path;
    return std::nullopt;
}

// True when the install folder is an absolute path to a folder we may write into.
bool InstallFolderUsable(const std::string& folder) {
    struct stat status;
    return folder.starts_with('/') && stat(folder.c_str(), &status) == 0 && S_ISDIR(status.st_mode) &&
           access(folder.c_str(), W_OK | X_OK) == 0;
}

// Ends the run asked to end: before the swap the unpacker has been stopped and the staging
// folder goes, with the note; from the swap on, what the swap's steps left stays.
[[noreturn]] void EndAskedToEnd(const Installation& installation) {
    if (installation.swap) {
        LogEvent("installation: asked to end, the launcher not opened");
        ExitInstaller();
    }
    LogEvent("installation: asked to end before the swap, %lld ms", InstallationMilliseconds(installation));
    if (RemoveStagingFolder(installation.staging, installation.stagingMark)) ClearInstallationNote(installer.installFolder);
    ExitInstaller();
}

// The installation's steps, in order, up to the first whose outcome is not Done: that outcome.
InstallOutcome RunInstallationSteps(Installation* installation) {
    for (const InstallStep step : InstallationSteps) {
        if (const InstallOutcome outcome = step(installation); outcome != InstallOutcome::Done) return outcome;
    }
    return InstallOutcome::Done;
}

}  // namespace

// O_NONBLOCK keeps a pipe swapped in under the name from holding the open up.
int OpenCheckedArchive(const std::string& archivePath) {
    // In this run's private folder no one else can reach the name; another name linked to
    // the file before it moved there keeps a file no one else can read or change.
    const bool privateArchive = !installer.archiveFolder.empty() && LinkedElsewhere(archivePath, installer.archiveIdentity);
    if (!privateArchive && !SameTrustedFile(archivePath, installer.archiveIdentity)) return -1;
    const int archive = open(archivePath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (archive < 0) return -1;
    struct stat opened;
    if (fstat(archive, &opened) != 0 || !SameIdentity(IdentityOf(opened), installer.archiveIdentity)) {
        close(archive);
        return -1;
    }
    return archive;
}

Installation BeginInstallation(const std::string& archivePath, int archive) {
    Installation installation;
    installation.archivePath = archivePath;
    installation.archive = archive;
    installation.archiveIdentity = installer.archiveIdentity;
    installation.startedAt = LogClock();
    return installation;
}

long long InstallationMilliseconds(const Installation& installation) {
    return static_cast<long long>(LogClock() - installation.startedAt);
}

InstallOutcome CheckWhatIsNeeded(Installation* installation) {
    if (installation->archive < 0) return InstallOutcome::ArchiveChanged;
    const std::optional<std::string> unzip = FindSystemProgram("unzip");
    if (!unzip) return InstallOutcome::UnpackerMissing;
    installation->unzip = *unzip;
    if (InstallFolderUsable(installer.installFolder)) return InstallOutcome::Done;
    const bool forAdministrators = LogWhyNotWritable(installer.installFolder) == FolderAccess::AdministratorsOnly;
    return forAdministrators ? InstallOutcome::FolderForAdministrators : InstallOutcome::FolderUnusable;
}

InstallOutcome RecoverInstallFolder(Installation*) {
    if (installer.installFolderLock >= 0) {
        RecoverInterruptedInstallation(installer.installFolder);
    } else {
        LogEvent("installation: no recovery in the install folder without its lock");
    }
    return InstallOutcome::Done;
}

InstallOutcome StopIfAskedToEnd(Installation*) {
    return EndRequested() ? InstallOutcome::AskedToEnd : InstallOutcome::Done;
}

InstallOutcome ShowInstalledAndPause(Installation*) {
    ShowInstalled(installer.latestVersion);
    Pause(100);
    PollEvent();
    Pause(1000);
    return InstallOutcome::Done;
}

InstallOutcome OpenLauncher(Installation*) {
    const std::string bundle = installer.installFolder + LauncherBundleName;
    const std::optional<std::string> opener = FindSystemProgram("open");
    if (!opener) {
        const std::string_view folder = SystemProgramFolder;
        LogEvent("installation: launcher not opened, no program \"open\" %s",
                 folder.empty() ? "along PATH's absolute entries" : ("in " + LogQuoted(folder)).c_str());
        return InstallOutcome::Done;
    }
    // Starting a program waits on the system (its exec, the disk): the windows are served
    // meanwhile.
    bool opened = false;
    int why = 0;
    const std::string installFolder = installer.installFolder;  // the worker's own copy
    RunServingWindows([&] {
        opened = LaunchDetached(*opener, {bundle}, installFolder);
        why = errno;  // the worker's own
    });
    if (opened) {
        LogEvent("installation: launcher opened");
    } else {
        LogEvent("installation: launcher not opened, %s could not be started: %s", LogQuoted(*opener).c_str(),
                 std::strerror(why));
    }
    return InstallOutcome::Done;
}

// The staging folder (if any) goes on a failure, unless it holds the only copy of the old
// bundle, and so does the archive when it is still the file the flow checked, so that the
// next run downloads it anew; for want of space, for a disk that would not take the staged
// bundle, or when the system refused the swap, the archive, sound as far as anyone knows,
// is kept.
void EndInstallation(const Installation& installation, InstallOutcome outcome) {
    if (outcome == InstallOutcome::Done) ExitInstaller();
    if (outcome == InstallOutcome::AskedToEnd) EndAskedToEnd(installation);
    LogEvent("installation: failed, %s, %lld ms", WordsOf(outcome).name, InstallationMilliseconds(installation));
    if (outcome != InstallOutcome::OldBundleAside) {
        if (!installation.staging.empty()) RemoveStagingFolder(installation.staging, installation.stagingMark);
        ClearInstallationNote(installer.installFolder);
    }
    if (outcome != InstallOutcome::NoSpace && outcome != InstallOutcome::FlushFailed && outcome != InstallOutcome::SwapRefused) {
        // By identity: the file the flow checked, and its record with it.
        RemoveSameFile(installation.archivePath, installation.archiveIdentity);
        RemoveOwnFile(ArchiveRecordPath());
    }
    ShowErrorBox(ErrorTitle, WordsOf(outcome).text);
    ExitInstaller();
}

void InstallPackage(const std::string& archivePath, int archive) {
    Installation installation = BeginInstallation(archivePath, archive);
    EndInstallation(installation, RunInstallationSteps(&installation));
}
