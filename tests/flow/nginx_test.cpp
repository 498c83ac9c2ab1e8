// The installer against a stock web server: nginx serving the update service's folder with
// the configuration the README gives publishers (tools/nginx/update-service.conf), the
// build logs signed by talven-sign-build as a publisher signs them, whole runs of the real
// program judged by its transcript, its files and nginx's request log.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <map>
#include <sstream>

#include "core/settings.h"
#include "folder_snapshot.h"
#include "local_nginx.h"
#include "log_lines.h"
#include "program_fixture.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> consentScript = {"wait window", "wait control", "wait window", "wait window"};
const std::string upToDate = "alert stop-icon \"오류\" \"이미 최신 버전입니다.\" buttons=OK";
const std::string otherFile = "alert stop-icon \"오류\" \"받은 설치 파일이 서버가 알려 준 파일과 다릅니다.\" buttons=OK";

/* The three titles of a run that installs version. */
std::vector<std::string> InstallTitles(const std::string& version) {
    return {"set-text c4 \"TALVEN " + version + " 다운로드\"", "set-text c4 \"TALVEN " + version + " 설치 중..\"",
            "set-text c4 \"TALVEN " + version + " 설치 완료\""};
}

/* The request log of a run that downloads the archive name: each request once. */
std::vector<std::string> UpdateRequests(const std::string& name) {
    return {"GET /terms 200", "GET /api/buildlogs/mac/latest 200",
            "GET /api/clients/download?file_path=mac%2F" + name + " 200"};
}

// An answer as the system's curl received it.
struct Answer {
    int status = 0;
    std::map<std::string, std::string> headers;  // names in lowercase, values as sent
    std::string body;
};

class NginxTest : public ProgramTest {
protected:
    NginxTest() { withDevServer = false; }

    void SetUp() override {
        ProgramTest::SetUp();
        if (HasFatalFailure()) return;
        std::string error;
        ASSERT_TRUE(nginx.Start(sandbox, &error)) << error;
    }

    void TearDown() override {
        nginx.Stop();
        ProgramTest::TearDown();
    }

    // Publishes a build as a publisher does, with talven-publish and the development key:
    // the archive as clients/mac/name, then the signed build log. nginx serves the tree it
    // writes unchanged.
    void Publish(int id, const std::string& version, const std::string& archive, const std::string& name) {
        const std::string command = std::string("'") + TALVEN_PUBLISH_PROGRAM + "' --keys '" + TALVEN_TEST_KEY_DIR +
                                    "' --archive '" + archive + "' --version '" + version + "' --id " +
                                    std::to_string(id) + " --name '" + name + "' --service '" + serviceRoot +
                                    "' >/dev/null";
        ASSERT_EQ(std::system(command.c_str()), 0) << command;
    }

    // GET target from nginx with the system's curl, trusting the build's certificate,
    // with header added when given.
    Answer Fetch(const std::string& target, const std::string& header = "") const {
        const std::string headers = sandbox + "/run/answer-headers";
        const std::string body = sandbox + "/run/answer-body";
        fs::remove(headers);
        fs::remove(body);
        std::string command = std::string("curl -s --path-as-is --cacert '") + TALVEN_TEST_CERT_DIR + "/cert.pem' -D '" +
                              headers + "' -o '" + body + "' -w '%{http_code}'";
        if (!header.empty()) command += " -H '" + header + "'";
        command += " 'https://" + std::string(DevelopmentServerHost) + target + "'";
        Answer answer;
        FILE* curl = popen(command.c_str(), "r");
        if (curl == nullptr) return answer;
        if (std::fscanf(curl, "%d", &answer.status) != 1) answer.status = 0;
        pclose(curl);
        std::istringstream lines(ReadTextFile(headers));
        for (std::string line; std::getline(lines, line);) {
            const size_t colon = line.find(':');
            if (colon == std::string::npos) continue;
            std::string name = line.substr(0, colon);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::string value = line.substr(colon + 1);
            value.erase(0, value.find_first_not_of(' '));
            if (!value.empty() && value.back() == '\r') value.pop_back();
            answer.headers[name] = value;
        }
        answer.body = ReadTextFile(body);
        return answer;
    }

    // The run log's line that begins with prefix, or empty.
    std::string LogLine(const std::string& prefix) const {
        for (const std::string& line : RunLogLines(RunLogPath())) {
            if (line.starts_with(prefix)) return line;
        }
        return {};
    }

    LocalNginx nginx;
};

// A first installation, an update, and a run that finds the client up to date, each with
// one request of each kind.
TEST_F(NginxTest, WholeUpdatesThroughNginx) {
    const std::string bundle = std::string(DefaultInstallFolder) + "TalvenLauncher.app";
    // The run installed version from the archive served as name, whose version.txt holds
    // versionText, and opened it; the fake "open" has recorded nothing else.
    const auto expectInstalled = [&](const ProgramRun& run, const std::string& version, const std::string& versionText,
                                     const std::string& name) {
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(OperationsStartingWith(run, "set-text c4 "), InstallTitles(version));
        EXPECT_TRUE(OperationsStartingWith(run, "alert").empty());
        EXPECT_EQ(ReadTextFile(bundle + "/Contents/version.txt"), versionText);
        EXPECT_EQ(OpenedArguments(), (std::vector<std::string>{bundle, "--"}));
        EXPECT_EQ(RequestLog(), UpdateRequests(name));
    };
    Publish(7, "2", sampleArchive, "TalvenClient-2.zip");
    expectInstalled(Run(consentScript), "2", "new\n", "TalvenClient-2.zip");
    EXPECT_TRUE(MatchesPattern(LogLine("build log:"), "build log: status 200, {n} ms, id 7, bytes {n}, version \"2\", "
                                                       "url \"TalvenClient-2.zip\", sha256 {*}, signature held"))
        << LogLine("build log:");

    const std::string third = MakeArchive("TalvenClient3", "v3!\n");
    Publish(8, "3", third, "TalvenClient-3.zip");
    ClearRequestLog();
    fs::remove(sandbox + "/run/open-arguments");
    expectInstalled(Run(consentScript, {"2", DefaultInstallFolder}), "3", "v3!\n", "TalvenClient-3.zip");
    EXPECT_EQ(FileSha256(archivePath), FileSha256(third)) << "the archive kept is the one served";

    const std::map<std::string, std::string> installed = Snapshot(DefaultInstallFolder);
    ClearRequestLog();
    const ProgramRun run = Run(consentScript, {"3", DefaultInstallFolder});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(OperationsStartingWith(run, "alert"), (std::vector<std::string>{upToDate, "alert-dismissed"}));
    EXPECT_EQ(RequestLog(), (std::vector<std::string>{"GET /terms 200", "GET /api/buildlogs/mac/latest 200"}));
    EXPECT_EQ(Snapshot(DefaultInstallFolder), installed);
}

// An archive replaced on the server after its build log was signed, with the same size:
// the download fails on its digest, its file goes, and the installed client stays as it was.
TEST_F(NginxTest, ArchiveReplacedAfterSigningIsRefused) {
    Publish(7, "2", sampleArchive, "TalvenClient-2.zip");
    const std::string replacement = MakeArchive("Replacement", "bad\n");
    ASSERT_EQ(fs::file_size(replacement), fs::file_size(sampleArchive));
    fs::copy_file(replacement, serviceRoot + "/clients/mac/TalvenClient-2.zip", fs::copy_options::overwrite_existing);
    PlaceOldBundle(DefaultInstallFolder);
    const std::string bundle = std::string(DefaultInstallFolder) + "TalvenLauncher.app";
    const std::map<std::string, std::string> installed = Snapshot(bundle);

    const ProgramRun run = Run(consentScript, {"1.5", DefaultInstallFolder});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(OperationsStartingWith(run, "alert"), (std::vector<std::string>{otherFile, "alert-dismissed"}));
    EXPECT_FALSE(HasOperation(run, "set-text c4 \"TALVEN 2 설치 중..\""));
    EXPECT_EQ(RequestLog(), UpdateRequests("TalvenClient-2.zip"));
    EXPECT_EQ(LogLine("download: no usable archive"), "download: no usable archive, sha256 other than announced");
    EXPECT_EQ(Snapshot(bundle), installed) << "the old bundle as it was";
    EXPECT_TRUE(StagingFolders(DefaultInstallFolder).empty());
    EXPECT_FALSE(fs::exists(archivePath));
    EXPECT_FALSE(fs::exists(archivePath + ".build"));
    EXPECT_TRUE(PrivateFoldersLeft().empty());
    EXPECT_TRUE(OpenedArguments().empty());
}

// What the installer relies on, as nginx answers it: the types, the build log's caching,
// the archive's length and bytes uncompressed (even to a client that would take gzip),
// and the download's query mapped to the archives alone.
TEST_F(NginxTest, ServesWhatTheInstallerAsksForAndNothingElse) {
    Publish(7, "2", sampleArchive, "TalvenClient-2.zip");
    WriteTextFile(serviceRoot + "/clients/mac/.hidden", "not for download\n");
    const std::string archive = ReadTextFile(sampleArchive);
    struct Served {
        const char* target;
        const char* header;
        std::string body;
        std::map<std::string, std::string> headers;  // each must be sent with this value; empty: never sent
    };
    const std::vector<Served> served = {
        {"/terms", "", ReadTextFile(serviceRoot + "/terms.html"), {{"content-type", "text/html; charset=utf-8"}}},
        {"/css/terms.css", "", ReadTextFile(serviceRoot + "/css/terms.css"), {{"content-type", "text/css"}}},
        {"/api/buildlogs/mac/latest", "", ReadTextFile(serviceRoot + "/buildlogs/mac/latest.json"),
         {{"content-type", "application/json"}, {"cache-control", "no-cache"}}},
        {"/api/clients/download?file_path=mac%2FTalvenClient-2.zip", "Accept-Encoding: gzip, deflate, br", archive,
         {{"content-length", std::to_string(archive.size())}, {"content-encoding", ""}, {"transfer-encoding", ""}}},
        {"/api/clients/download?file_path=mac/TalvenClient-2.zip", "", archive,
         {{"content-length", std::to_string(archive.size())}}},
    };
    for (const Served& row : served) {
        SCOPED_TRACE(row.target);
        const Answer answer = Fetch(row.target, row.header);
        EXPECT_EQ(answer.status, 200);
        EXPECT_TRUE(answer.body == row.body) << "the file's bytes as they are";
        for (const auto& [name, value] : row.headers) {
            const auto found = answer.headers.find(name);
            if (value.empty()) {
                EXPECT_EQ(found, answer.headers.end()) << name;
            } else {
                EXPECT_EQ(found == answer.headers.end() ? "(none)" : found->second, value) << name;
            }
        }
    }

    const std::vector<std::string> refused = {
        "/api/clients/download?file_path=mac%2F..%2F..%2Fterms.html",
        "/api/clients/download?file_path=mac%2f..%2f..%2fbuildlogs%2fmac%2flatest.json",
        "/api/clients/download?file_path=mac/../../terms.html",
        "/api/clients/download?file_path=mac%2F%2E%2E%2F%2E%2E%2Fterms.html",
        "/api/clients/download?file_path=mac%2F..",
        "/api/clients/download?file_path=mac%2F.hidden",
        "/api/clients/download?file_path=mac%2FTalvenClient-2.zip%00",
        "/api/clients/download?file_path=%2Fmac%2FTalvenClient-2.zip",
        "/api/clients/download?file_path=win%2FTalvenClient-2.zip",
        "/api/clients/download?file_path=",
        "/api/clients/download",
        "/clients/mac/TalvenClient-2.zip",
        "/buildlogs/mac/latest.json",
        "/terms.html",
    };
    for (const std::string& target : refused) {
        SCOPED_TRACE(target);
        const Answer answer = Fetch(target);
        EXPECT_EQ(answer.status, 404);
        EXPECT_EQ(answer.body.find("not for download"), std::string::npos);
        EXPECT_NE(answer.body.substr(0, 2), "PK") << "no archive";
    }
}

// The README gives publishers exactly the configuration these tests serve with.
TEST(NginxConfiguration, TheReadmeShowsItAsItStands) {
    const std::string configuration = ReadTextFile(TALVEN_NGINX_SITE_CONFIG);
    ASSERT_FALSE(configuration.empty());
    EXPECT_NE(ReadTextFile(TALVEN_README).find("```nginx\n" + configuration + "```\n"), std::string::npos)
        << "README.md's \"Serving updates\" must hold tools/nginx/update-service.conf verbatim";
}

}  // namespace
