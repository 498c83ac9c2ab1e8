#include "app/flow.h"

#include <unistd.h>

#include <cmath>

#include "core/events.h"
#include "core/exit.h"
#include "core/files.h"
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
        FinishRequest(installer.downloadRequest);
        installer.downloadRequest = nullptr;
        const std::string archive = ArchivePath();
        installer.downloadedBytes = static_cast<int32_t>(static_cast<uint32_t>(PathSize(archive)));
        if (static_cast<int64_t>(installer.downloadedBytes) == WholePackageBytes() &&
            TrustedArchive(archive, &installer.archiveIdentity)) {
            InstallPackage(archive);
        }
        unlink(archive.c_str());  // that one file; a link would go, never what it points to
        ExitInstaller();
    }
    if (installer.downloadStatus == Failed || installer.downloadStatus == Aborted) {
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
        ShowErrorBox(ErrorTitle, "이미 최신 버전입니다.");
        ExitInstaller();
    }
    const std::string archive = ArchivePath();
    // Only a file that no one else can have put there or changed is reused; anything
    // else at that path is downloaded over (or, when it is not ours, refused).
    if (PathSize(archive) == WholePackageBytes() && TrustedArchive(archive, &installer.archiveIdentity)) {
        InstallPackage(archive);
    }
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
