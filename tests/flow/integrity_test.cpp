// Only the build the service vouches for is installed: the build log's sha256 and its
// signature, checked by the real program against the real local service. The service
// signs the build logs it serves from its folder with the development key, as a
// publisher would; a rule's body is served exactly as written.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/settings.h"
#include "core/text.h"
#include "log_lines.h"
#include "program_fixture.h"
#include "service/sha256.h"
#include "service/statement.h"
#include "signing.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> consentScript = {"wait window", "wait control", "wait window", "wait window"};
constexpr char SignatureMessage[] = "업데이트 서버의 서명을 확인할 수 없습니다.";
constexpr char HashMessage[] = "받은 설치 파일이 서버가 알려 준 파일과 다릅니다.";
constexpr char BuildLogMessage[] = "다운로드 서버에 접속할 수 없어요.";
constexpr char NoKeyLine[] = "start: no update key compiled in, no build log's signature is checked";

// The members of a build log as a test writes them, and the platform it is signed for.
struct Announced {
    std::string platform;
    int64_t id;
    std::string version;
    std::string url;
    int64_t bytes;
    std::string sha256;
};

/* The development secret key's seed, with which the service signs. */
std::string DevelopmentSeed() {
    std::string seed;
    std::string why;
    EXPECT_TRUE(ReadSecretKeyFile(std::string(TALVEN_TEST_KEY_DIR) + "/update-secret.key", &seed, &why)) << why;
    return seed;
}

/* The base64 signature of a build's statement by the key of seed. */
std::string SignatureOver(const Announced& build, const std::string& seed) {
    return Base64Text(
        SignStatement(BuildStatement(BuildFields(build.platform, build.id, build.version, build.url, build.bytes),
                                     build.sha256),
                      seed));
}

/* A build log text with these members; sha256 and signature left out when empty. */
std::string LogText(const Announced& build, const std::string& sha256Text, const std::string& signature) {
    std::string text = "{\"id\": " + std::to_string(build.id) + ", \"version\": \"" + build.version + "\", \"url\": \"" +
                       build.url + "\", \"bytes\": " + std::to_string(build.bytes);
    if (!sha256Text.empty()) text += ", \"sha256\": \"" + sha256Text + "\"";
    if (!signature.empty()) text += ", \"signature\": \"" + signature + "\"";
    return text + "}";
}

class IntegrityTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        installFolder = sandbox + "/Apps/";
        ServeRelease("\"2\"");
        build = {"mac", 7, "2", "TalvenClient.zip", sampleArchiveBytes, FileSha256(sampleArchive)};
        seed = DevelopmentSeed();
    }

    // An update from 1.5 with the old bundle in place.
    ProgramRun Update() {
        PlaceOldBundle(installFolder);
        ClearRequestLog();
        fs::remove(RunLogPath());
        return Run(consentScript, {"1.5", installFolder});
    }

    bool Installed(const ProgramRun& run) const {
        return HasOperation(run, "set-text c4 \"TALVEN 2 설치 완료\"") &&
               ReadTextFile(installFolder + "TalvenLauncher.app/Contents/version.txt") == "new\n";
    }

    // The run showed message alone, downloaded nothing it kept, installed nothing and left
    // the old bundle as it was.
    void ExpectRefused(const ProgramRun& run, const std::string& message) const {
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(OperationsStartingWith(run, "alert"),
                  (std::vector<std::string>{"alert stop-icon \"오류\" \"" + message + "\" buttons=OK", "alert-dismissed"}));
        EXPECT_FALSE(Installed(run));
        EXPECT_EQ(ReadTextFile(installFolder + "TalvenLauncher.app/Contents/version.txt"), "old\n");
        EXPECT_TRUE(fs::exists(installFolder + "TalvenLauncher.app/Contents/old-only.txt"));
        EXPECT_FALSE(fs::exists(archivePath)) << "no archive is kept";
        EXPECT_FALSE(fs::exists(archivePath + ".build"));
        EXPECT_TRUE(PrivateFoldersLeft().empty());
    }

    // The run log's line that begins with prefix, or empty.
    std::string LogLine(const std::string& prefix) const {
        for (const std::string& line : RunLogLines(RunLogPath())) {
            if (line.starts_with(prefix)) return line;
        }
        return {};
    }

    // The build's signature over the statement before the platform was named in it.
    std::string StatementOneSignature() const {
        const std::string fields = BuildFields(build.platform, build.id, build.version, build.url, build.bytes);
        const std::string statementOne = "TALVEN build statement 1\n" + fields.substr(fields.find("id ")) +
                                         LengthPrefixedField("sha256", build.sha256);
        return Base64Text(SignStatement(statementOne, seed));
    }

    std::string installFolder;
    Announced build;
    std::string seed;
};

// Every build log the key does not vouch for exactly is refused before any download.
TEST_F(IntegrityTest, OnlyTheSignedBuildIsInstalled) {
    const auto over = [this](std::function<void(Announced&)> change) {
        Announced other = build;
        change(other);
        return SignatureOver(other, seed);
    };
    struct Case {
        const char* name;
        std::string log;          // served as written; empty: the service's own signed log
        const char* message;      // the refusal, or nullptr when the build installs
        const char* signature;    // what the run log says of it
    };
    const std::vector<Case> cases = {
        {"signed build", "", nullptr, "held"},
        {"no signature", LogText(build, build.sha256, ""), SignatureMessage, "refused, none"},
        {"a signature over a higher version",
         LogText(build, build.sha256, over([](Announced& b) { b.version = "3"; })), SignatureMessage,
         "refused, does not hold"},
        {"a signature over another url",
         LogText(build, build.sha256, over([](Announced& b) { b.url = "Other.zip"; })), SignatureMessage,
         "refused, does not hold"},
        {"a signature over other bytes", LogText(build, build.sha256, over([](Announced& b) { b.bytes += 1; })),
         SignatureMessage, "refused, does not hold"},
        {"a signature over no sha256", LogText(build, build.sha256, over([](Announced& b) { b.sha256 = ""; })),
         SignatureMessage, "refused, does not hold"},
        {"a signature for another platform",
         LogText(build, build.sha256, over([](Announced& b) { b.platform = "win"; })), SignatureMessage,
         "refused, does not hold"},
        {"a signature over statement 1, which named no platform", LogText(build, build.sha256, StatementOneSignature()),
         SignatureMessage, "refused, does not hold"},
        {"a signature by another key",
         LogText(build, build.sha256, SignatureOver(build, std::string(32, '\x07'))), SignatureMessage,
         "refused, does not hold"},
        {"a signed build without sha256",
         LogText(build, "", over([](Announced& b) { b.sha256 = ""; })), SignatureMessage, "refused, no sha256"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ClearDevServerRules(server);
        if (!row.log.empty()) SetDevServerRule(server, "/api/buildlogs/mac/latest", BodyRule(row.log));
        const ProgramRun run = Update();
        EXPECT_EQ(LogLine("start: no update key"), "");
        EXPECT_TRUE(MatchesPattern(LogLine("build log:"), "build log: status 200, {n} ms, id 7, bytes {n}, version \"2\", "
                                                           "url \"TalvenClient.zip\", sha256 {*}, signature " +
                                                               std::string(row.signature)))
            << LogLine("build log:");
        if (row.message == nullptr) {
            EXPECT_TRUE(Installed(run));
            EXPECT_TRUE(Requested("/api/clients/download"));
        } else {
            ExpectRefused(run, row.message);
            EXPECT_FALSE(Requested("/api/clients/")) << "nothing downloaded";
            EXPECT_TRUE(LogLine("decision:").empty()) << "refused before the version decision";
        }
        fs::remove(archivePath);
        fs::remove(archivePath + ".build");
    }
}

// A malformed sha256 makes the build log unusable; one of another file fails the download.
TEST_F(IntegrityTest, Sha256MalformedOrOfAnotherFileIsRefused) {
    Announced malformed = build;
    malformed.sha256 = build.sha256.substr(1);
    SetDevServerRule(server, "/api/buildlogs/mac/latest",
                     BodyRule(LogText(malformed, malformed.sha256, SignatureOver(malformed, seed))));
    ProgramRun run = Update();
    ExpectRefused(run, BuildLogMessage);
    EXPECT_FALSE(Requested("/api/clients/"));
    EXPECT_TRUE(MatchesPattern(LogLine("build log:"), "build log: status 200, {n} ms, unusable, sha256 not 64 hexadecimal digits"));

    Announced otherFile = build;
    otherFile.sha256 = FileSha256(serviceRoot + "/terms.html");
    SetDevServerRule(server, "/api/buildlogs/mac/latest",
                     BodyRule(LogText(otherFile, otherFile.sha256, SignatureOver(otherFile, seed))));
    run = Update();
    ExpectRefused(run, HashMessage);
    EXPECT_TRUE(Requested("/api/clients/download"));
    EXPECT_EQ(LogLine("download: no usable archive"), "download: no usable archive, sha256 other than announced");
    EXPECT_TRUE(MatchesPattern(LogLine("download: failed"),
                               "download: failed, {n} bytes, {n} ms, {f} MB/s, sha256 " + ShortDigest(build.sha256) +
                                   ", announced " + ShortDigest(otherFile.sha256)));
}

// An archive whose bytes changed after its download, even with its size and time kept,
// is downloaded anew: the hash of the opened file is not the recorded one.
TEST_F(IntegrityTest, ArchiveAlteredBeforeReuseIsDownloadedAnew) {
    ASSERT_TRUE(Installed(Update()));
    const fs::file_time_type modified = fs::last_write_time(archivePath);
    {
        std::fstream archive(archivePath, std::ios::in | std::ios::out | std::ios::binary);
        archive.seekp(10);
        archive.put('#');
    }
    fs::last_write_time(archivePath, modified);
    const std::string altered = FileSha256(archivePath);
    ASSERT_NE(altered, build.sha256);

    const ProgramRun run = Update();
    EXPECT_TRUE(Installed(run));
    EXPECT_TRUE(Requested("/api/clients/download"));
    EXPECT_EQ(LogLine("decision:"), "decision: installed 1.5, latest 2: download, archive's sha256 " +
                                        ShortDigest(altered) + " not the recorded " + ShortDigest(build.sha256));
    EXPECT_EQ(FileSha256(archivePath), build.sha256);

    const ProgramRun again = Update();
    EXPECT_TRUE(Installed(again));
    EXPECT_FALSE(Requested("/api/clients/")) << "the archive downloaded anew is reused";
    EXPECT_EQ(LogLine("decision:"), "decision: installed 1.5, latest 2: archive reused, recorded for this build, "
                                    "sha256 " + ShortDigest(build.sha256) + " as recorded");
}

// A record of an earlier format never matches: one more download, never a wrong reuse.
TEST_F(IntegrityTest, RecordOfAnEarlierFormatIsNeverReused) {
    const std::string currentStatement = std::string(StatementTag) + LengthPrefixedField("platform", "mac");
    struct Case {
        const char* name;
        std::function<std::string(const std::string& record, const std::string& fingerprint)> earlier;
    };
    const std::vector<Case> cases = {
        {"written before the hash",
         [](const std::string&, const std::string& fingerprint) {
             return "TALVEN archive record\nid 7\nversion 1:2\nurl 16:TalvenClient.zip\nbytes " +
                    std::to_string(sampleArchiveBytes) + "\nfile " + fingerprint.substr(fingerprint.find(':') + 1) +
                    "\n";
         }},
        {"written under statement 1, which named no platform",
         [&](const std::string& record, const std::string&) {
             std::string earlier = record;
             return earlier.replace(earlier.find(currentStatement), currentStatement.size(), "TALVEN build statement 1\n");
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ASSERT_TRUE(Installed(Update()));
        const std::string record = ReadTextFile(archivePath + ".build");
        const size_t file = record.find("file ");
        ASSERT_NE(file, std::string::npos);
        ASSERT_NE(record.find(currentStatement), std::string::npos);
        const std::string fingerprint = record.substr(file + 5, record.find('\n', file) - file - 5);
        fs::remove(archivePath + ".build");
        WriteTextFile(archivePath + ".build", row.earlier(record, fingerprint));
        fs::permissions(archivePath + ".build", fs::perms::owner_read | fs::perms::owner_write,
                        fs::perm_options::replace);

        const ProgramRun run = Update();
        EXPECT_TRUE(Installed(run));
        EXPECT_TRUE(Requested("/api/clients/download"));
        EXPECT_EQ(LogLine("decision:"), "decision: installed 1.5, latest 2: download, archive not recorded for this build");
    }
}

// A build configured without the key: sha256 is checked whenever it is announced, and a
// build log without it is taken as before, its archive recorded with the hash computed
// while it was written.
class KeyEmptyTest : public IntegrityTest {
protected:
    void SetUp() override {
        programFile = TALVEN_SCRIPTED_NO_KEY_PROGRAM;
        IntegrityTest::SetUp();
    }
};

TEST_F(KeyEmptyTest, Sha256CheckedWhenAnnouncedAndNotNeeded) {
    struct Case {
        const char* name;
        std::string sha256;   // announced, or empty
        const char* message;  // the refusal, or nullptr when the build installs
    };
    const std::vector<Case> cases = {
        {"with sha256", build.sha256, nullptr},
        {"without sha256", "", nullptr},
        {"with the sha256 of another file", FileSha256(serviceRoot + "/terms.html"), HashMessage},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        fs::remove(archivePath);
        fs::remove(archivePath + ".build");
        Announced announced = build;
        announced.sha256 = row.sha256;
        SetDevServerRule(server, "/api/buildlogs/mac/latest", BodyRule(LogText(announced, row.sha256, "")));
        const ProgramRun run = Update();
        EXPECT_EQ(LogLine("start: no update key"), NoKeyLine) << "every run of a build without the key says so";
        EXPECT_TRUE(Requested("/api/clients/download"));
        EXPECT_TRUE(MatchesPattern(LogLine("build log:"), "build log: status 200, {n} ms, {*}, sha256 " +
                                                               ShortDigest(row.sha256) + ", signature none, no key"));
        const std::string end = row.message == nullptr ? "success" : "failed";
        EXPECT_TRUE(MatchesPattern(LogLine("download: " + end),
                                   "download: " + end + ", {n} bytes, {n} ms, {f} MB/s, sha256 " +
                                       ShortDigest(build.sha256) + ", announced " + ShortDigest(row.sha256)))
            << LogLine("download: " + end);
        if (row.message != nullptr) {
            ExpectRefused(run, row.message);
            continue;
        }
        EXPECT_TRUE(Installed(run));
        // The record holds the hash, announced or computed: the next run reuses the archive.
        const ProgramRun again = Update();
        EXPECT_TRUE(Installed(again));
        EXPECT_FALSE(Requested("/api/clients/"));
        EXPECT_EQ(LogLine("decision:"), "decision: installed 1.5, latest 2: archive reused, recorded for this build, "
                                        "sha256 " + ShortDigest(build.sha256) + " as recorded");
    }
}

}  // namespace
