#include "app/flow.h"

#include <unistd.h>

#include <algorithm>
#include <utility>

#include "core/events.h"
#include "core/exit.h"
#include "core/fault_points.h"
#include "core/files.h"
#include "core/installed_versions.h"
#include "core/run_log.h"
#include "core/settings.h"
#include "core/state.h"
#include "core/text.h"
#include "install/bundle_info.h"
#include "install/install_package.h"
#include "platform/c_numbers.h"
#include "platform/processes.h"
#include "service/release.h"
#include "service/request.h"
#include "service/sha256.h"
#include "service/statement.h"
#include "ui/progress_screen.h"
#include "ui/terms_screen.h"

namespace {

constexpr int DownloadPassMilliseconds = 10;  // the wait between two download passes

/* The run log's line for the end of the download, before its request is released. */
void LogDownloadEnd(const char* outcome) {
    const int64_t bytes = ReceivedBytes(installer.downloadRequest);
    const int64_t milliseconds = TransferMilliseconds(installer.downloadRequest);
    const double megabytesPerSecond =
        static_cast<double>(bytes) / 1000.0 / static_cast<double>(std::max<int64_t>(milliseconds, 1));
    LogEvent("download: %s, %lld bytes, %lld ms, %.2f MB/s, sha256 %s, announced %s", outcome,
             static_cast<long long>(bytes), static_cast<long long>(milliseconds), megabytesPerSecond,
             ShortDigest(DownloadedSha256(installer.downloadRequest)).c_str(),
             ShortDigest(installer.packageSha256).c_str());
}

/* The run log's version decision: installed against latest, then what follows and why. */
void LogDecision(const char* what) {
    LogEvent("decision: installed %.15g, latest %.15g: %s", installer.installedVersion, installer.latestVersion, what);
}

/* Why an archive at the archive path is not reused, for the run log, when its size
   already tells. */
std::string DownloadReason(int64_t presentBytes) {
    if (presentBytes == NothingThere) return "download, no archive";
    if (presentBytes == FolderThere) return "download, a folder at the archive path";
    if (!FreeForUs(ArchivePath())) return "download, an entry not the user's own file at the archive path";
    if (presentBytes != installer.packageBytes) {
        return "download, archive of " + std::to_string(presentBytes) + " bytes, " +
               std::to_string(installer.packageBytes) + " announced";
    }
    return "download, archive not recorded for this build";
}

/* First pass: the first event of any kind shows the page; a close is not looked at. */
void TermsPendingPass() {
    installer.lastEvent = WaitEvent();
    if (termsScreen.termsRequest != nullptr) ShowTermsPage();
}

/* The consent button moves on, the close button ends, anything else waits on. */
void AwaitingConsentPass() {
    bool consented = false;
    if (const int testDelay = ConsentDelayByTest(); testDelay >= 0) {
        // A test build's run that no one can click in consents by itself.
        Pause(testDelay);
        installer.lastEvent = EventKind::ControlEvent;
        consented = true;
    } else {
        installer.lastEvent = WaitEvent();
        consented = installer.lastEvent == EventKind::ControlEvent && LastEventSource() == termsScreen.consentButton;
    }
    if (consented) {
        // From here the player waits for the installation, even with its window covered.
        BeginUserActivity();
        CloseTermsScreen();
        OpenProgressScreen();
    } else if (installer.lastEvent == EventKind::CloseRequest) {
        ExitInstaller();
    }
}

/* Tells the player why no archive came, then ends the program. */
[[noreturn]] void DownloadFailedExit(DownloadFailure cause) {
    LogEvent("download: no usable archive, %s", FailureName(cause));
    if (FailureMessage(cause) != nullptr) ShowErrorBox(ErrorTitle, FailureMessage(cause));
    ExitInstaller();
}

/* The record of the archive: its format, the service, that very file, then the statement of the
   announced build with the archive's SHA-256, which ends the record. A record of an
   earlier format, which named no digest, never reads alike. */
std::string ArchiveRecordText(const std::string& fingerprint, std::string_view sha256) {
    return "TALVEN archive record 2\n" + LengthPrefixedField("host", installer.serverHost) +
           LengthPrefixedField("file", fingerprint) + BuildStatement(installer.buildRecord, sha256);
}

/* Serves the windows between the blocks of a long hash, without waiting. */
void ServeWindows() {
    WaitInEventLoop(0, -1);
}

/* The SHA-256 that the record beside the archive names for the announced build and
   that very file, which must be the announced one when there is one; empty when the
   record names another build or file, or is not the user's own. */
std::string RecordedSha256(const std::string& fingerprint) {
    if (!installer.packageSha256.empty()) {
        const bool recorded =
            TrustedFileHolds(ArchiveRecordPath(), ArchiveRecordText(fingerprint, installer.packageSha256));
        return recorded ? installer.packageSha256 : std::string();
    }
    // The record ends with the digest's field: its 64 digits, then a line feed.
    const size_t length = ArchiveRecordText(fingerprint, std::string(Sha256Digits, '0')).size();
    const std::optional<std::string> text = TrustedFileText(ArchiveRecordPath(), length);
    std::string digest;
    if (!text || text->size() != length ||
        !ReadSha256Text(std::string_view(*text).substr(length - Sha256Digits - 1, Sha256Digits), &digest) ||
        *text != ArchiveRecordText(fingerprint, digest)) {
        return {};
    }
    return digest;
}

/* The archive at the shared path, open for the installation, when it may be installed
   without a download: the user's own, unshared, of the announced size, recorded as the
   announced build, and its bytes, hashed afresh through the descriptor the unpacker
   will read, those of the record's SHA-256. -1 otherwise, with *why saying why for the
   run log. Sets the identity the installation checks again. */
int RecordedArchive(std::string* why) {
    const std::string path = ArchivePath();
    const int64_t presentBytes = EntrySize(path);
    if (presentBytes != installer.packageBytes) {
        *why = DownloadReason(presentBytes);
        return -1;
    }
    const std::string fingerprint = ArchiveFingerprint(path, &installer.archiveIdentity);
    const std::string recorded = fingerprint.empty() ? std::string() : RecordedSha256(fingerprint);
    const int archive = recorded.empty() ? -1 : OpenCheckedArchive(path);
    if (archive < 0) {
        *why = "download, archive not recorded for this build";
        return -1;
    }
    std::string fresh;
    if (!HashOpenFile(archive, ServeWindows, &fresh) || fresh != recorded) {
        close(archive);
        *why = "download, archive's sha256 " + ShortDigest(fresh) + " not the recorded " + ShortDigest(recorded);
        return -1;
    }
    *why = "archive reused, recorded for this build, sha256 " + ShortDigest(fresh) + " as recorded";
    return archive;
}

/* Makes a private folder for this run's archive, or ends the run when none can be made. */
void PlaceDownloadPrivately() {
    installer.archiveFolder = MakePrivateFolder(TempFolder);
    if (installer.archiveFolder.empty()) DownloadFailedExit(DownloadFailure::Write);
    LogEvent("download: into the private folder %s, the shared path is not free for us",
             LogQuoted(installer.archiveFolder).c_str());
}

/* Chooses where the archive is downloaded: the shared path when it and its record are
   free for us (a stale record is dropped first, so that none outlives its archive);
   otherwise, without touching what holds them, a private folder made for this run. */
void PlaceDownload() {
    if (FreeForUs(ArchivePath()) && FreeForUs(ArchiveRecordPath())) {
        RemoveOwnFile(ArchiveRecordPath());
        return;
    }
    PlaceDownloadPrivately();
}

/* Starts the package download into the archive path; ends the run when it cannot start. */
void StartDownloadOrEnd() {
    installer.downloadRequest = StartPackageDownload();
    if (installer.downloadRequest == nullptr) {
        ShowErrorBox(ErrorTitle, "다운로드를 시작할 수 없습니다.");
        ExitInstaller();
    }
}

/* What lies at the archive path once the download has ended well, against the file the
   download wrote. */
enum class ReceivedArchive {
    Sound,               // the file received, of the announced size, the user's own and unshared
    OtherSize,           // the entry there is not of the announced size
    NotTheFileReceived,  // of that size, but another entry, or changed since it was received
    LinkedElsewhere,     // the file received, but someone linked another name to it
};

/* Judges the entry at the archive path against the file received, the size in
   installer.downloadedBytes; when Sound, *fingerprint is its fingerprint and
   installer.archiveIdentity its identity. Changes nothing else. */
ReceivedArchive CheckReceivedArchive(const FileIdentity& received, std::string* fingerprint) {
    const std::string archive = ArchivePath();
    installer.downloadedBytes = EntrySize(archive);
    if (installer.downloadedBytes != installer.packageBytes) return ReceivedArchive::OtherSize;
    *fingerprint = ArchiveFingerprint(archive, &installer.archiveIdentity);
    if (!fingerprint->empty() && SameTrustedFile(archive, received)) return ReceivedArchive::Sound;
    return LinkedElsewhere(archive, received) ? ReceivedArchive::LinkedElsewhere : ReceivedArchive::NotTheFileReceived;
}

/* Opens the sound archive for the installation (OpenCheckedArchive, *archive -1 when it
   changed since its check, which the installation reports); LinkedElsewhere when it could
   not be opened because someone linked another name to it meanwhile, else Sound. */
ReceivedArchive OpenReceivedArchive(const FileIdentity& received, int* archive) {
    *archive = OpenCheckedArchive(ArchivePath());
    const bool linked = *archive < 0 && LinkedElsewhere(ArchivePath(), received);
    return linked ? ReceivedArchive::LinkedElsewhere : ReceivedArchive::Sound;
}

/* Records which build the archive at the shared path holds, with the SHA-256 its bytes had
   as they were written; a record that cannot be written only costs the next run a
   download. */
void RecordReceivedArchive(const std::string& fingerprint, const std::string& sha256) {
    if (!installer.archiveFolder.empty()) return;
    if (!ReplaceOwnFile(ArchiveRecordPath(), ArchiveRecordText(fingerprint, sha256))) {
        LogEvent("download: the archive's record could not be written; the next run downloads it again");
    }
}

/* The shared archive received with another name linked to it is no longer the shared
   archive: its record goes, and the file moves into a folder of this run's own, where it
   is installed and, with the folder, removed at the end, as when the name was taken. Its
   bytes are still those received: no one else can write to a file of mode 0600 of this
   user, and no one else can reach the new name. Nothing is downloaded again. */
[[noreturn]] void InstallPrivatelyWhatWasLinked(const FileIdentity& received) {
    LogEvent("download: another name was linked to the archive received");
    RemoveOwnFile(ArchiveRecordPath());
    const std::string shared = ArchivePath();
    PlaceDownloadPrivately();
    if (!MoveSameFile(shared, received, ArchivePath())) {
        RemoveSameFile(shared, received);
        DownloadFailedExit(DownloadFailure::Write);
    }
    installer.archiveIdentity = received;
    InstallPackage(ArchivePath(), OpenCheckedArchive(ArchivePath()));
}

/* Installs the archive the download wrote once it is checked to be the very file
   received, recorded when it lies at the shared path. One that another name was linked to
   is installed from a private folder; anything else at the archive path is no archive
   received: it is said, the file received removed if it is still there, and the run ends. */
[[noreturn]] void InstallReceivedArchive(const FileIdentity& received, const std::string& sha256) {
    std::string fingerprint;
    ReceivedArchive verdict = CheckReceivedArchive(received, &fingerprint);
    // The last poll may have seen only part of a fast download: the line shows what came.
    if (verdict != ReceivedArchive::OtherSize) ShowProgress(installer.downloadedBytes);
    int archive = -1;
    if (verdict == ReceivedArchive::Sound) {
        RecordReceivedArchive(fingerprint, sha256);
        verdict = OpenReceivedArchive(received, &archive);
    }
    if (verdict == ReceivedArchive::Sound) InstallPackage(ArchivePath(), archive);
    if (verdict == ReceivedArchive::LinkedElsewhere && installer.archiveFolder.empty()) {
        InstallPrivatelyWhatWasLinked(received);
    }
    LogEvent("download: the entry at the archive path (%lld bytes, %lld announced) is not the file received",
             static_cast<long long>(installer.downloadedBytes), static_cast<long long>(installer.packageBytes));
    RemoveSameFile(ArchivePath(), received);  // the file received, if it is still there; nothing else
    DownloadFailedExit(DownloadFailure::Size);
}

/* Polls the running download every 10 ms and judges its end. */
void DownloadPass() {
    installer.lastEvent = PollEvent();
    // The 10 ms are spent in the event loop, serving the window; the worker's wake-up at
    // the download's end cuts them short, so that its end is judged at once.
    WaitInEventLoop(DownloadPassMilliseconds, -1);
    installer.downloadStatus = TransferProgress(installer.downloadRequest);
    if (installer.downloadStatus == Success) {
        LogDownloadEnd("success");
        const std::string sha256 = DownloadedSha256(installer.downloadRequest);
        const FileIdentity received = DownloadedFile(installer.downloadRequest);
        FinishRequest(std::exchange(installer.downloadRequest, nullptr));
        FaultPoint(FaultStep::Downloaded);
        InstallReceivedArchive(received, sha256);
    }
    if (installer.downloadStatus == Failed || installer.downloadStatus == Aborted) {
        LogDownloadEnd(installer.downloadStatus == Failed ? "failed" : "aborted");
        const DownloadFailure cause = DownloadFailureCause(installer.downloadRequest);
        FinishRequest(std::exchange(installer.downloadRequest, nullptr));
        // The shared path taken the moment before the download made its file: once more,
        // in a folder of this run's own.
        if (cause == DownloadFailure::PathTaken && installer.archiveFolder.empty()) {
            PlaceDownloadPrivately();
            StartDownloadOrEnd();
            return;
        }
        DownloadFailedExit(cause == DownloadFailure::None ? DownloadFailure::Connection : cause);
    }
    if (installer.downloadStatus > 0) ShowProgress(installer.downloadStatus);
}

/* Ends the run as the up-to-date one does, the run log saying why. */
[[noreturn]] void UpToDateExit(const std::string& why) {
    LogDecision(why.c_str());
    ShowErrorBox(ErrorTitle, "이미 최신 버전입니다.");
    ExitInstaller();
}

/* Reads the build log, decides whether an update is due, and installs or downloads. */
void ReadingPass() {
    installer.lastEvent = WaitEvent();
    ReadBuildLog(std::exchange(installer.buildLogRequest, nullptr));  // which releases the request
    // What this user's installer installed in the folder counts whatever the launch
    // parameters say: an old build log, validly signed and served again, is never installed.
    // Without them, a launcher of the version installed last is the one in place.
    const double before = VersionInstalledBefore(installer.installFolder);
    if (installer.latestVersion < before) UpToDateExit("older than installed before, " + WriteCNumber(before));
    // The launcher in place says its own version: where the memory could not be read or
    // written (no state folder fit to use), no older build goes in its place either.
    const double inPlace = LauncherVersionInPlace(installer.installFolder);
    if (installer.latestVersion < inPlace) UpToDateExit("older than the launcher in place, " + WriteCNumber(inPlace));
    if (installer.latestVersion == before && installer.installedVersion == 0 &&
        EntrySize(installer.installFolder + LauncherBundleName) == FolderThere) {
        UpToDateExit("up to date, installed before and its launcher in place");
    }
    if (!(installer.latestVersion > installer.installedVersion)) UpToDateExit("up to date");
    std::string decision;
    const int archive = RecordedArchive(&decision);
    LogDecision(decision.c_str());
    if (archive >= 0) InstallPackage(ArchivePath(), archive);
    PlaceDownload();
    ShowDownloadTitle(installer.latestVersion);
    ShowDownloadStarting();
    StartDownloadOrEnd();
    installer.installingStep = InstallingStep::Downloading;
}

/* Sends the build-log query; its answer is read on the next pass. */
void QueryPass() {
    installer.lastEvent = WaitEvent();
    installer.buildLogRequest = RequestBuildLog();
    installer.installingStep = InstallingStep::Reading;
}

/* One pass of the step the installation has reached. */
void InstallingPass() {
    switch (installer.installingStep) {
        case InstallingStep::Query: QueryPass(); break;
        case InstallingStep::Reading: ReadingPass(); break;
        case InstallingStep::Downloading: DownloadPass(); break;
    }
}

}  // namespace

void RunFlow() {
    for (;;) {
        // Between passes: nothing is half-done, and the exit routine removes what the
        // run made (a private folder with a download in it).
        if (EndRequested()) ExitInstaller();
        switch (installer.phase) {
            case TermsPending: TermsPendingPass(); break;
            case AwaitingConsent: AwaitingConsentPass(); break;
            case Installing: InstallingPass(); break;
        }
    }
}
