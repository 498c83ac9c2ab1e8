// The release lookup: the build-log query, its reading, and the package download.
#include "service/release.h"

#include "core/events.h"
#include "core/exit.h"
#include "core/launch.h"
#include "core/run_log.h"
#include "core/settings.h"
#include "service/request.h"
#include "service/sha256.h"
#include "service/statement.h"

namespace {

constexpr char ServerUnreachable[] = "다운로드 서버에 접속할 수 없어요.";
constexpr char SignatureUnverifiable[] = "업데이트 서버의 서명을 확인할 수 없습니다.";

/* What becomes of the build log's signature, as the run log names it; refused is set
   when the build log must not be used. With no key compiled in nothing is checked;
   with one, only a build that names its archive's SHA-256 and whose signature holds for
   its statement is taken: a signature over a build without a digest would vouch for
   its size alone. */
const char* SignatureOutcome(const BuildLog& log, const std::string& statement, bool* refused) {
    *refused = false;
    if (UpdatePublicKey[0] == '\0') return log.signature.empty() ? "none, no key" : "not checked, no key";
    *refused = true;
    if (log.signature.empty()) return "refused, none";
    if (log.sha256.empty()) return "refused, no sha256";
    if (!StatementSigned(statement, log.signature, UpdatePublicKey)) return "refused, does not hold";
    *refused = false;
    return "held";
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
    // The statement names this installer's own platform: a build signed for another is refused.
    const std::string fields = BuildFields(installer.platformTag, log.id, log.version, log.url, log.bytes);
    bool refused = false;
    const char* signature = SignatureOutcome(log, BuildStatement(fields, log.sha256), &refused);
    LogEvent("build log: status 200, %lld ms, id %d, bytes %lld, version %s, url %s, sha256 %s, signature %s",
             milliseconds, static_cast<int>(log.id), static_cast<long long>(log.bytes),
             LogQuoted(log.version, 40).c_str(), LogQuoted(log.url).c_str(), ShortDigest(log.sha256).c_str(), signature);
    if (refused) {
        ShowErrorBox(ErrorTitle, SignatureUnverifiable);
        ExitInstaller();
    }
    installer.latestVersion = VersionValue(log.version);
    installer.latestVersionText = log.version;
    installer.packageBytes = log.bytes;
    installer.packageUrl = "https://" + installer.serverHost + "/api/clients/download?file_path=" +
                           installer.platformTag + "%2F" + log.url;
    installer.packageFileName = PackageFileName;
    installer.buildRecord = fields;
    installer.packageSha256 = log.sha256;
}

ServiceRequest* StartPackageDownload() {
    return StartDownload(installer.packageUrl.c_str(), ArchivePath().c_str(), installer.packageBytes,
                         installer.packageSha256);
}
