// The release lookup: the build-log query, its reading, and the package download.
#include "service/release.h"

#include "core/events.h"
#include "core/exit.h"
#include "core/launch.h"
#include "core/run_log.h"
#include "core/settings.h"
#include "service/request.h"

namespace {

constexpr char ServerUnreachable[] = "다운로드 서버에 접속할 수 없어요.";

/* The build as the archive's record names it. Each text goes with its length, so that
   no two builds read alike whatever their texts hold. */
std::string BuildRecordText(const BuildLog& log) {
    return "id " + std::to_string(log.id) + "\nversion " + std::to_string(log.version.size()) + ":" + log.version +
           "\nurl " + std::to_string(log.url.size()) + ":" + log.url + "\nbytes " + std::to_string(log.bytes) + "\n";
}

/* The error box for an answer that cannot be used, then the end of the program. */
[[noreturn]] void ServerUnreachableExit() {
    ShowErrorBox(ErrorTitle, ServerUnreachable);
    ExitInstaller();
}

}  // namespace

ServiceRequest* RequestBuildLog() {
    const std::string url = "https://" + installer.serverHost + "/api/buildlogs/" + installer.platformTag + "/latest";
    return RequestText(url.c_str());
}

void ReadBuildLog(ServiceRequest* request) {
    const std::string status = StatusText(request);
    const auto milliseconds = static_cast<long long>(TransferMilliseconds(request));
    if (status != "200") {
        LogEvent("build log: status %s, %lld ms%s", status.c_str(), milliseconds, FailureNote(request).c_str());
        ServerUnreachableExit();
    }
    const std::string text = ResponseText(request);
    FinishRequest(request);
    const char* fault = nullptr;
    const BuildLog log = DecodeBuildLog(text, &fault);
    if (fault != nullptr) {
        LogEvent("build log: status 200, %lld ms, unusable, %s", milliseconds, fault);
        ServerUnreachableExit();
    }
    LogEvent("build log: status 200, %lld ms, id %d, bytes %lld, version %s, url %s", milliseconds,
             static_cast<int>(log.id), static_cast<long long>(log.bytes), LogQuoted(log.version, 40).c_str(),
             LogQuoted(log.url).c_str());
    installer.latestVersion = VersionValue(log.version);
    installer.packageBytes = log.bytes;
    installer.packageUrl = "https://" + installer.serverHost + "/api/clients/download?file_path=" +
                           installer.platformTag + "%2F" + log.url;
    installer.packageFileName = PackageFileName;
    installer.buildRecord = BuildRecordText(log);
}

ServiceRequest* StartPackageDownload() {
    return StartDownload(installer.packageUrl.c_str(), ArchivePath().c_str(), installer.packageBytes);
}
