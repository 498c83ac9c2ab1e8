#include "app/startup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>

#include "app/flow.h"
#include "app/one_installer.h"
#include "core/events.h"
#include "core/exit.h"
#include "core/fault_points.h"
#include "core/files.h"
#include "core/fonts.h"
#include "core/launch.h"
#include "core/run_log.h"
#include "core/settings.h"
#include "core/state.h"
#include "platform/places.h"
#include "platform/processes.h"
#include "service/request.h"
#include "ui/terms_screen.h"

namespace {

/* Makes the bundle's Contents the current folder; keeps the inherited one otherwise. */
void EnterBundleContents() {
    const std::string contents = BundleContentsFolder(ExecutablePath());
    // When this fails, the marker is looked up relative to the inherited folder.
    if (contents.empty() || chdir(contents.c_str()) != 0) return;
}

std::string CurrentFolder() {
    char buffer[PATH_MAX];
    if (getcwd(buffer, sizeof buffer) == nullptr) return {};
    return buffer;
}

/* The development marker: only its existence as a file counts. */
bool DevelopmentMarkerPresent() {
    std::string path = CurrentFolder();
    if (!path.ends_with('/')) path += '/';
    path += DevMarkerPath;
    return PathSize(path) >= 0;
}

}  // namespace

void PrepareProcess() {
    signal(SIGPIPE, SIG_IGN);
    signal(SIGCHLD, SIG_DFL);
    // open takes the lowest free number: with the lower ones open, the closed one itself.
    for (int standard = STDIN_FILENO; standard <= STDERR_FILENO; ++standard) {
        if (fcntl(standard, F_GETFD) < 0 && errno == EBADF) (void)open("/dev/null", O_RDWR);
    }
}

namespace {

/* Settles the installed version, the install folder and the server host from the launch
   parameters and the development marker; true when the marker is present. */
bool SettleLaunchParameters() {
    installer.installedVersion = VersionValue(LaunchParameter(0));
    installer.installFolder = LaunchParameter(1);
    if (installer.installedVersion == 0 || installer.installFolder.empty()) {
        installer.installedVersion = 0;
        installer.installFolder = DefaultInstallFolder;
    }
    installer.installFolder = AbsoluteFolder(installer.installFolder);
    installer.serverHost = ProductionServerHost;
    installer.platformTag = PlatformTag;
    const bool marker = DevelopmentMarkerPresent();
    if (marker) installer.serverHost = DevelopmentServerHost;
    return marker;
}

/* Opens the run log and writes the start's lines: what the run was started with. */
void LogStart(bool marker) {
    OpenRunLog(RunLogPath());
    LogEvent("start: version %s, parameters %s %s, host %s, marker %s, installed version %.15g, install folder %s",
             ProgramVersion, LogQuoted(LaunchParameter(0), 40).c_str(), LogQuoted(LaunchParameter(1)).c_str(),
             LogQuoted(installer.serverHost, 60).c_str(), marker ? "present" : "absent", installer.installedVersion,
             LogQuoted(installer.installFolder).c_str());
    // A build without the publisher's key is for development only: every run says so.
    if (UpdatePublicKey[0] == '\0') LogEvent("start: no update key compiled in, no build log's signature is checked");
}

/* Ends the run, saying why, when the install folder is a translocated copy: it is
   read-only, and nothing may be left in it. */
void EndIfTranslocated() {
    if (!TranslocatedFolder(installer.installFolder)) return;
    LogEvent("start: the install folder is a translocated copy, nothing changed");
    ShowErrorBox(ErrorTitle, "게임을 응용 프로그램 폴더로 옮긴 뒤 다시 실행해 주세요.");
    ExitInstaller();
}

}  // namespace

void StartInstaller(int argc, char** argv) {
    ReadTestEnvironment(BundleContentsFolder(ExecutablePath()));
    // A fault a test build does not know would never happen: said before anything changes.
    CheckFaultRequests();
    // First: the toolkit opens files of its own.
    PrepareProcess();
    PrepareToolkit(&argc, &argv);
    // After the toolkit, whose own handling of them it replaces; a wait in the event loop
    // then ends at once.
    CatchEndSignals(WakeEventLoop);
    KeepProcessArguments(argc, argv);  // before the current folder changes
    EnterBundleContents();
    LogStart(SettleLaunchParameters());
    EndIfTranslocated();  // before the locks
    TakeInstallerLocks();
    RecoverEarlierInstallations();
    LoadScreenFonts();
    PrepareServiceRequests();
    installer.phase = TermsPending;
    OpenTermsScreen();
    LogEvent("terms: status %s, bytes %lld, %lld ms%s", StatusText(termsScreen.termsRequest).c_str(),
             static_cast<long long>(ReceivedBytes(termsScreen.termsRequest)),
             static_cast<long long>(TransferMilliseconds(termsScreen.termsRequest)),
             FailureNote(termsScreen.termsRequest).c_str());
    RunFlow();
}
