// Whole runs as users meet them: updates in their own folders, a broken service.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/settings.h"
#include "program_fixture.h"

namespace fs = std::filesystem;

namespace {

// Plays whole runs against the local service and judges them by the recorded operations, the
// bundle on disk and the arguments that "open" received. The tests vary the install folder, the
// build served, the build log's answer and the launch parameters, while the script of the user's
// steps stays the same. Rows of a table share one sandbox, so traces of an earlier row that could
// sway the next, such as the archive or the recorded arguments, are removed before Run.
const std::vector<std::string> consentScript = {"wait window", "wait control", "wait window", "wait window"};

using ScenarioTest = ProgramTest;

// Updates two folders in turn, the second nested and with spaces in its name, to show that the
// path reaches the unpacking and the opening in one piece.
TEST_F(ScenarioTest, UpdateReplacesTheBundleInTheClientsOwnFolder) {
    ServeRelease("\"1.6\"");
    for (const std::string name : {"Apps/", "My Games/TALVEN Client/"}) {
        SCOPED_TRACE(name);
        const std::string folder = sandbox + "/" + name;
        PlaceOldBundle(folder);
        // Otherwise the arguments recorded in the first round could pass for those of the second.
        fs::remove(sandbox + "/run/open-arguments");
        // Both rounds serve the same build, so the second would find the first one's archive and
        // reuse it instead of downloading.
        fs::remove(archivePath);
        const ProgramRun run = Run(consentScript, {"1.5", folder});
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_TRUE(HasOperation(run, "set-text c4 \"TALVEN 1.6 설치 완료\""));
        EXPECT_EQ(ReadTextFile(folder + "TalvenLauncher.app/Contents/version.txt"), "new\n");
        EXPECT_FALSE(fs::exists(folder + "TalvenLauncher.app/Contents/old-only.txt")) << "the old bundle is removed first";
        EXPECT_TRUE(fs::is_empty(DefaultInstallFolder)) << "nothing is unpacked into the default folder";
        EXPECT_EQ(OpenedArguments(), (std::vector<std::string>{folder + "TalvenLauncher.app", "--"}));
    }
}

// Two builds whose archives have the same size: the second is downloaded and installed,
// never the first one's archive left in the temporary folder.
TEST_F(ScenarioTest, NextBuildOfTheSameSizeIsDownloadedAndInstalled) {
    const std::string second = MakeArchive("build2", "build 2\n");
    const std::string third = MakeArchive("build3", "build 3\n");
    // Precondition of the whole test: with different sizes, the size alone would give away the old
    // archive. "build 2" and "build 3" are equally long, so only the content tells the two apart.
    ASSERT_EQ(fs::file_size(second), fs::file_size(third));
    ASSERT_NE(ReadTextFile(second), ReadTextFile(third));
    const std::string folder = sandbox + "/Apps/";
    PlaceOldBundle(folder);

    ServeBuild(2, "\"2\"", second, "TalvenClient-2.zip");
    const ProgramRun first = Run(consentScript, {"1", folder});
    EXPECT_TRUE(HasOperation(first, "set-text c4 \"TALVEN 2 설치 완료\""));
    EXPECT_EQ(ReadTextFile(folder + "TalvenLauncher.app/Contents/version.txt"), "build 2\n");

    // The archive of build 2 is left in place on purpose, since it is what the next run must not
    // mistake for build 3.
    ServeBuild(3, "\"3\"", third, "TalvenClient-3.zip");
    // The check below is then about the second run's requests only.
    ClearRequestLog();
    const ProgramRun next = Run(consentScript, {"2", folder});
    EXPECT_EQ(next.exitStatus, 0);
    EXPECT_TRUE(Requested("/api/clients/download?file_path=mac%2FTalvenClient-3.zip"));
    EXPECT_TRUE(HasOperation(next, "set-text c4 \"TALVEN 3 설치 완료\""));
    EXPECT_EQ(ReadTextFile(folder + "TalvenLauncher.app/Contents/version.txt"), "build 3\n");
    // The shared archive path now holds the bytes of build 3, so the old file was replaced and not
    // just passed over.
    EXPECT_EQ(ReadTextFile(archivePath), ReadTextFile(third));
}

TEST_F(ScenarioTest, BrokenBuildLogAnswersEndWithTheDownloadServerError) {
    // One text for every row: the user is not told whether the status, the JSON or a single field
    // was at fault.
    const std::string error = "alert stop-icon \"오류\" \"다운로드 서버에 접속할 수 없어요.\" buttons=OK";
    struct Case {
        const char* name;
        DevServerRule rule;
    };
    // The first row has a readable body, so the status alone must condemn it. In the later rows
    // mostly one field is wrong: 9223372036854775808 is 2^63, one more than a signed 64-bit number
    // can hold.
    const std::vector<Case> cases = {
        {"500", AnswerRule(500, "{\"version\": \"9\"}")},
        {"204", AnswerRule(204)},
        {"404", AnswerRule(404, "<h1>Not Found</h1>")},
        {"not JSON", BodyRule("<html><body>maintenance</body></html>")},
        {"empty body", BodyRule("")},
        {"text after the document", BodyRule("{\"version\": \"9\"} and more")},
        // Documents that name no build that could be installed.
        {"empty object", BodyRule("{}")},
        {"empty array", BodyRule("[]")},
        {"null", BodyRule("null")},
        {"an error object", BodyRule(R"({"error": "no such platform", "status": 404})")},
        {"version as a number", BodyRule(R"({"version": 2.1, "url": "TalvenClient.zip", "bytes": 5})")},
        {"version empty", BodyRule(R"({"version": "", "url": "TalvenClient.zip", "bytes": 5})")},
        {"version 0", BodyRule(R"({"version": "0", "url": "TalvenClient.zip", "bytes": 5})")},
        {"version inf", BodyRule(R"({"version": "inf", "url": "TalvenClient.zip", "bytes": 5})")},
        {"url missing", BodyRule(R"({"version": "9", "bytes": 5})")},
        {"url empty", BodyRule(R"({"version": "9", "url": "", "bytes": 5})")},
        {"bytes 0", BodyRule(R"({"version": "9", "url": "TalvenClient.zip", "bytes": 0})")},
        {"bytes negative", BodyRule(R"({"version": "9", "url": "TalvenClient.zip", "bytes": -5})")},
        {"bytes 2^63", BodyRule(R"({"version": "9", "url": "TalvenClient.zip", "bytes": 9223372036854775808})")},
        {"bytes fractional", BodyRule(R"({"version": "9", "url": "TalvenClient.zip", "bytes": 5.5})")},
        {"bytes as a text", BodyRule(R"({"version": "9", "url": "TalvenClient.zip", "bytes": "5"})")},
    };
    // A sound release lies beneath the rules, so the error comes from the answer each row puts in
    // front of the build log.
    ServeRelease("\"2\"");
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        SetDevServerRule(server, "/api/buildlogs/mac/latest", row.rule);
        const ProgramRun run = Run(consentScript);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_TRUE(HasOperation(run, error));
        // Without parameters the installed version is 0, so a version read as 0 would not be newer
        // and could pass for up to date. The run must report the service's error instead.
        EXPECT_FALSE(HasOperation(run, "alert stop-icon \"오류\" \"이미 최신 버전입니다.\" buttons=OK"));
        EXPECT_EQ(run.operations.back(), "release");
    }
    // Checked once after the loop without clearing the request log in between, so it covers the
    // runs of all rows: none may ask for an archive.
    EXPECT_FALSE(Requested("/api/clients/"));
}

TEST_F(ScenarioTest, LaunchParametersChooseTheInstalledVersionAndFolder) {
    const std::string folder = sandbox + "/Apps/";
    // Lacks the final slash on purpose; the expected bundle path shows that the program puts one
    // in.
    const std::string noSlash = sandbox + "/NoSlash";
    struct Case {
        const char* name;
        std::vector<std::string> arguments;
        std::string latest;       // the build log's version text
        std::string bundle;       // where "open" is sent; empty: nothing installed
    };
    const std::string defaultBundle = std::string(DefaultInstallFolder) + "TalvenLauncher.app";
    // A version counts only together with a folder: "1.5" alone is treated as nothing installed,
    // so even the older 1.4 is installed, into the default folder. Versions compare as decimal
    // numbers: "1.2.3" reads as 1.2, which makes 1.21 newer and 1.2 not.
    const std::vector<Case> cases = {
        {"none: a first installation", {}, "2", defaultBundle},
        {"version and folder", {"1.5", folder}, "2", folder + "TalvenLauncher.app"},
        {"a version alone falls back", {"1.5"}, "1.4", defaultBundle},
        {"version 0 drops the folder", {"0", folder}, "2", defaultBundle},
        {"abc reads as 0", {"abc", folder}, "2", defaultBundle},
        {"1.2.3 reads as 1.2: 1.21 is newer", {"1.2.3", folder}, "1.21", folder + "TalvenLauncher.app"},
        {"1.2.3 reads as 1.2: 1.2 is not newer", {"1.2.3", folder}, "1.2", ""},
        {"serial number first", {"-psn_0_4711", "1.5", folder}, "2", folder + "TalvenLauncher.app"},
        {"further parameters ignored", {"1.5", folder, "extra", "more"}, "2", folder + "TalvenLauncher.app"},
        {"folder without its final slash", {"1.5", noSlash}, "2", noSlash + "/TalvenLauncher.app"},
    };
    fs::create_directories(folder);
    fs::create_directories(noSlash);
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        ServeRelease("\"" + row.latest + "\"");
        // Several rows serve version 2, and an archive left by one of them would spare the next
        // its download.
        fs::remove(archivePath);
        // If a run opened nothing, the record of the row before could still match, as many rows
        // expect the same bundle.
        fs::remove(sandbox + "/run/open-arguments");
        ForgetInstalledVersions();  // each row as if it were the first installation anywhere
        const ProgramRun run = Run(consentScript, row.arguments);
        EXPECT_EQ(run.exitStatus, 0);
        // An empty bundle marks the row in which nothing is newer: the run must say so, and there
        // are no opened arguments to compare.
        if (row.bundle.empty()) {
            EXPECT_TRUE(HasOperation(run, "alert stop-icon \"오류\" \"이미 최신 버전입니다.\" buttons=OK"));
        } else {
            EXPECT_EQ(OpenedArguments(), (std::vector<std::string>{row.bundle, "--"}));
        }
    }
}

}  // namespace
