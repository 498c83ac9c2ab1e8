#include "app/flow.h"

#include <unistd.h>

#include <algorithm>
#include <cmath>

#include "core/events.h"
#include "core/exit.h"
#include "core/files.h"
#include "core/run_log.h"
#include "core/settings.h"
#include "core/state.h"
#include "install/install_package.h"
#include "service/release.h"
#include "service/request.h"
#include "ui/progress_screen.h"
#include "ui/terms_screen.h"

namespace {

/* The announced size as a whole number: truncated toward zero, infinity as 0. */
int64_t WholePackageBytes() {
    const double bytes = installer.packageBytes;
    if (!std::isfinite(bytes)) return 0;
    return static_cast<int64_t>(bytes);
}

/* The run log's line for the end of the download, before its request is released. */
void LogDownloadEnd(const char* outcome) {
    const int64_t bytes = ReceivedBytes(installer.downloadRequest);
    const int64_t milliseconds = TransferMilliseconds(installer.downloadRequest);
    const double megabytesPerSecond =
        static_cast<double>(bytes) / 1000.0 / static_cast<double>(std::max<int64_t>(milliseconds, 1));
    LogEvent("download: %s, %lld bytes, %lld ms, %.2f MB/s", outcome, static_cast<long long>(bytes),
             static_cast<long long>(milliseconds), megabytesPerSecond);
}

/* The run log's version decision: installed against latest, then what follows and why. */
void LogDecision(const char* what) {
    LogEvent("decision: installed %.15g, latest %.15g: %s", installer.installedVersion, installer.latestVersion, what);
}

/* Why an archive at the archive path is not reused, for the run log. */
std::string DownloadReason(int64_t presentBytes) {
    if (presentBytes == NothingThere) return "download, no archive";
    if (presentBytes != WholePackageBytes()) {
        return "download, archive of " + std::to_string(presentBytes) + " bytes, " +
               std::to_string(WholePackageBytes()) + " announced";
    }
    return "download, archive not trusted";
}

/* First pass: the first event of any kind shows the page; a close is not looked at. */
void TermsPendingPass() {
    installer.lastEvent = WaitEvent();
    if (termsScreen.termsRequest != nullptr) ShowTermsPage();
}

/* The consent button moves on, the close button ends, anything else waits on. */
void AwaitingConsentPass() {
    installer.lastEvent = WaitEvent();
    if (installer.lastEvent == EventKind::ControlEvent && LastEventSource() == termsScreen.consentButton) {
        CloseTermsScreen();
        OpenProgressScreen();
    } else if (installer.lastEvent == EventKind::CloseRequest) {
        ExitInstaller();
    }
}

/* Polls the running download every 10 ms and judges its end. */
void DownloadPass() {
    installer.lastEvent = PollEvent();
    Pause(10);
    installer.downloadStatus = TransferProgress(installer.downloadRequest);
    if (installer.downloadStatus == Success) {
        LogDownloadEnd("success");
        FinishRequest(installer.downloadRequest);
        installer.downloadRequest = nullptr;
        const std::string archive = ArchivePath();
        installer.downloadedBytes = static_cast<int32_t>(static_cast<uint32_t>(PathSize(archive)));
        const bool complete = static_cast<int64_t>(installer.downloadedBytes) == WholePackageBytes();
        if (complete && TrustedArchive(archive, &installer.archiveIdentity)) InstallPackage(archive);
        LogEvent("download: archive of %d bytes, %lld announced%s: deleted", static_cast<int>(installer.downloadedBytes),
                 static_cast<long long>(WholePackageBytes()), complete ? ", not trusted" : "");
        unlink(archive.c_str());  // that one file; a link would go, never what it points to
        ExitInstaller();
    }
    if (installer.downloadStatus == Failed || installer.downloadStatus == Aborted) {
        LogDownloadEnd(installer.downloadStatus == Failed ? "failed" : "aborted");
        FinishRequest(installer.downloadRequest);
        ExitInstaller();
    }
    if (installer.downloadStatus > 0) ShowProgress(installer.downloadStatus);
}

/* Reads the build log, decides whether an update is due, and installs or downloads. */
void ReadingPass() {
    installer.lastEvent = WaitEvent();
    ReadBuildLog(installer.buildLogRequest);  // releases the request; it is not looked at again
    if (!(installer.latestVersion > installer.installedVersion)) {
        LogDecision("up to date");
        ShowErrorBox(ErrorTitle, "이미 최신 버전입니다.");
        ExitInstaller();
    }
    const std::string archive = ArchivePath();
    const int64_t presentBytes = PathSize(archive);
    // Only a file that no one else can have put there or changed is reused; anything
    // else at that path is downloaded over (or, when it is not ours, refused).
    if (presentBytes == WholePackageBytes() && TrustedArchive(archive, &installer.archiveIdentity)) {
        LogDecision("archive reused, the announced size and a file of this user");
        InstallPackage(archive);
    }
    LogDecision(DownloadReason(presentBytes).c_str());
    ShowDownloadTitle(installer.latestVersion);
    ShowDownloadStarting();
    installer.downloadRequest = StartPackageDownload();
    if (installer.downloadRequest == nullptr) {
        ShowErrorBox(ErrorTitle, "다운로드를 시작할 수 없습니다.");
        ExitInstaller();
    }
}

/* Sends the build-log query; its answer is read on the next pass. */
void QueryPass() {
    installer.lastEvent = WaitEvent();
    installer.buildLogRequest = RequestBuildLog();
}

void InstallingPass() {
    if (installer.downloadRequest != nullptr) {
        DownloadPass();
    } else if (installer.buildLogRequest != nullptr) {
        ReadingPass();
    } else {
        QueryPass();
    }
}

}  // namespace

void RunFlow() {
    for (;;) {
        switch (installer.phase) {
            case TermsPending: TermsPendingPass(); break;
            case AwaitingConsent: AwaitingConsentPass(); break;
            case Installing: InstallingPass(); break;
        }
    }
}
