// The installation and the hand-off to the launcher: the last step of every run that
// gets this far. Everything that can be checked is checked before the install folder
// changes; the archive is unpacked into a staging folder and judged there; only a
// complete new bundle takes the old one's place.
#include "install/install_package.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <optional>
#include <string_view>

#include "core/events.h"
#include "core/exit.h"
#include "core/files.h"
#include "core/run_log.h"
#include "core/settings.h"
#include "core/state.h"
#include "install/folders.h"
#include "install/process.h"
#include "install/staging.h"
#include "platform/toolkit.h"
#include "ui/progress_screen.h"

namespace {

// What can go wrong, each told to the player in the error box.
enum InstallFailure {
    ArchiveChanged,
    UnpackerMissing,
    FolderUnusable,
    UnpackerNotStarted,
    DiskFull,
    UnpackFailed,
    BundleIncomplete,
    SwapFailed,
};

// The texts of the failures, in the order above: what failed, and that the installed
// client is as it was.
constexpr const char* FailureTexts[] = {
    "설치 파일이 확인 후에 바뀌어 설치하지 않았습니다. 설치된 클라이언트는 그대로입니다.",
    "압축을 풀 프로그램(unzip)을 찾을 수 없어 설치하지 못했습니다. 설치된 클라이언트는 그대로입니다.",
    "설치 폴더에 쓸 수 없어 설치하지 못했습니다. 설치된 클라이언트는 그대로입니다.",
    "압축을 풀 프로그램(unzip)을 시작할 수 없어 설치하지 못했습니다. 설치된 클라이언트는 그대로입니다.",
    "디스크 공간이 부족하여 설치하지 못했습니다. 설치된 클라이언트는 그대로입니다.",
    "설치 파일이 손상되어 압축을 풀지 못했습니다. 설치된 클라이언트는 그대로입니다.",
    "설치 파일에 런처가 온전히 들어 있지 않아 설치하지 못했습니다. 설치된 클라이언트는 그대로입니다.",
    "새 런처로 바꾸지 못했습니다. 설치된 클라이언트는 그대로입니다.",
};
static_assert(sizeof FailureTexts / sizeof FailureTexts[0] == SwapFailed + 1, "one text per failure");

// The failures as the run log names them, in the same order.
constexpr const char* FailureNames[] = {
    "archive changed after its check", "unzip not found", "install folder unusable", "unzip not started",
    "disk full", "unpacking failed", "staged bundle incomplete", "swap failed",
};
static_assert(sizeof FailureNames / sizeof FailureNames[0] == SwapFailed + 1, "one name per failure");

int64_t installationStartedAt = 0;  // LogClock() when the installation began, for the run log

/* Milliseconds since the installation began, for the run log. */
long long InstallationMilliseconds() {
    return static_cast<long long>(LogClock() - installationStartedAt);
}

constexpr int UnpackerDiskFullStatus = 50;  // unzip's status for a full disk

// The longest the installation waits for the unpacker's next output before it looks again.
constexpr int UnpackerWaitMilliseconds = 1000;
// The time between two blocks of the unpacker's report, as between two download passes.
constexpr int UnpackerBlockMilliseconds = 10;

// Ends a failed installation: the staging folder (if any) goes, and so does the archive
// when it is still the user's own file, so that the next run downloads it anew; the
// installed bundle was never touched.
[[noreturn]] void FailInstallation(InstallFailure failure, const std::string& archivePath,
                                   const std::string& staging = {}) {
    LogEvent("installation: failed, %s, %lld ms", FailureNames[failure], InstallationMilliseconds());
    if (!staging.empty()) RemoveFolderTree(staging);
    ArchiveIdentity present;
    if (TrustedArchive(archivePath, &present)) unlink(archivePath.c_str());
    ShowErrorBox(ErrorTitle, FailureTexts[failure]);
    ExitInstaller();
}

// Opens the archive when it still is the trusted file the flow checked; -1 otherwise.
// The descriptor pins that very file for the unpacker, whatever happens to its name;
// O_NONBLOCK keeps a pipe swapped in under the name from holding the open up.
int OpenCheckedArchive(const std::string& archivePath) {
    if (!SameTrustedArchive(archivePath, installer.archiveIdentity)) return -1;
    const int archive = open(archivePath.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (archive < 0) return -1;
    struct stat opened;
    if (fstat(archive, &opened) != 0 || static_cast<uint64_t>(opened.st_dev) != installer.archiveIdentity.device ||
        static_cast<uint64_t>(opened.st_ino) != installer.archiveIdentity.inode) {
        close(archive);
        return -1;
    }
    return archive;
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

// Runs the unpacker on the opened archive into staging while the progress window
// reports it; its exit status, or -1 when it could not be started.
int32_t Unpack(const std::string& unzip, int archive, const std::string& staging) {
    // The unpacker reads the opened file through its descriptor: no name another user
    // could create ("NAME.zip" included) can stand in for it. Its environment is fixed, so
    // only these options count: -n never replaces a file (an archive naming one twice
    // writes it once and asks nothing), -d puts everything into the staging folder; and
    // by default it keeps names inside that folder ("../" and a leading "/" dropped) and
    // writes no setuid or setgid bit.
    const std::vector<std::string> arguments = {"-n", "-d", UnpackedFolder(staging), "/dev/fd/" + std::to_string(archive)};
    ChildHandle* unpacker =
        StartChild(unzip, arguments, installer.installFolder, ChildEnvironment::Fixed, archive);
    if (unpacker == nullptr) return -1;
    // The flow reads one event per block of the unpacker's report, and only then; the
    // lines are discarded. Between blocks it waits in the event loop, where the window is
    // served: for the next output, and after a block a little longer, so that a report of
    // many short lines is read in few blocks.
    while (ChildRunning(unpacker)) {
        if (PendingOutput(unpacker) == 0) {
            WaitInEventLoop(UnpackerWaitMilliseconds, ChildOutputDescriptor(unpacker));
            continue;
        }
        ReadPendingLines(unpacker);
        PollEvent();
        WaitInEventLoop(UnpackerBlockMilliseconds, -1);
    }
    return ChildExitStatus(unpacker);
}

}  // namespace

void InstallPackage(const std::string& archivePath) {
    installationStartedAt = LogClock();
    // Everything that can be checked, before anything in the install folder changes.
    const int archive = OpenCheckedArchive(archivePath);
    if (archive < 0) FailInstallation(ArchiveChanged, archivePath);
    const std::optional<std::string> unzip = FindSystemProgram("unzip");
    if (!unzip) FailInstallation(UnpackerMissing, archivePath);
    if (!InstallFolderUsable(installer.installFolder)) FailInstallation(FolderUnusable, archivePath);

    RecoverInterruptedInstallation(installer.installFolder);
    const std::string staging = MakeStagingFolder(installer.installFolder);
    if (staging.empty()) FailInstallation(FolderUnusable, archivePath);

    ShowInstalling(installer.latestVersion);
    PollEvent();
    const int64_t unpackStartedAt = LogClock();
    const int32_t status = Unpack(*unzip, archive, staging);
    close(archive);
    LogEvent("installation: unpacker exit status %d, %lld ms", static_cast<int>(status),
             static_cast<long long>(LogClock() - unpackStartedAt));
    if (status < 0) FailInstallation(UnpackerNotStarted, archivePath, staging);
    if (status == UnpackerDiskFullStatus) FailInstallation(DiskFull, archivePath, staging);
    if (status != 0) FailInstallation(UnpackFailed, archivePath, staging);
    if (!StagedBundleComplete(staging)) FailInstallation(BundleIncomplete, archivePath, staging);
    LogEvent("installation: staged bundle complete");
    if (!SwapInBundle(staging, installer.installFolder)) FailInstallation(SwapFailed, archivePath, staging);
    LogEvent("installation: swapped in, %lld ms", InstallationMilliseconds());
    PlaceOtherEntries(staging, installer.installFolder);
    // The old bundle goes last, with the staging folder that now holds it.
    RemoveFolderTree(staging);

    ShowInstalled(installer.latestVersion);
    Pause(100);
    PollEvent();
    Pause(1000);
    const std::string bundle = installer.installFolder + LauncherBundleName;
    const std::optional<std::string> opener = FindSystemProgram("open");
    const bool opened = opener && LaunchDetached(*opener, {bundle}, installer.installFolder);
    LogEvent("installation: launcher %s", opened ? "opened" : "not opened");
    ExitInstaller();
}
