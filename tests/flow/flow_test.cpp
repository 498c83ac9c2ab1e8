// The flow's phases, stages, transitions and failures, judged by the transcript of the
// scripted toolkit, the service's request log and the exit status.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>

#include "core/settings.h"
#include "program_fixture.h"
#include "ui/format.h"
#include "ui/terms_page.h"

namespace fs = std::filesystem;

namespace {

// The events of a run with an update: the page, the consent, the query, the reading.
const std::vector<std::string> consentScript = {"wait window", "wait control", "wait window", "wait window"};

// The up-to-date notice uses the same stop icon and "오류" title as the real failures, so tests tell
// it from them by its text alone.
const std::string upToDate = "alert stop-icon \"오류\" \"이미 최신 버전입니다.\" buttons=OK";
const std::string termsError = "alert stop-icon \"오류\" \"서버에 접속할 수 없습니다.\" buttons=OK";
// Expected when the build log cannot be used, for example when it announces no size or a size of
// 0. It differs from termsError, which belongs to the earlier request for the terms page.
const std::string buildLogError = "alert stop-icon \"오류\" \"다운로드 서버에 접속할 수 없어요.\" buttons=OK";

/* A text as the scripted toolkit's transcript quotes it. */
std::string TranscriptQuoted(const std::string& text) {
    std::string quoted = "\"";
    for (const char c : text) {
        // The backslash goes in first and the next line then adds the character itself, so a quote
        // becomes \" and a backslash becomes two. Line breaks become the two characters \n or \r,
        // which keeps each operation on one line: the text a"b is quoted as "a\"b".
        if (c == '"' || c == '\\') quoted += '\\';
        quoted += c == '\n' ? std::string("\\n") : c == '\r' ? std::string("\\r") : std::string(1, c);
    }
    return quoted + "\"";
}

/* The operations that change what the windows show, without the download's polls. */
std::vector<std::string> VisibleChanges(const ProgramRun& run) {
    std::vector<std::string> changes;
    for (const std::string& operation : run.operations) {
        // How many empty polls a download makes depends on its speed, so they would make exact
        // comparisons fail at random. Polls that deliver an event, such as "poll close", are kept.
        if (operation.starts_with("poll none")) continue;
        changes.push_back(operation);
    }
    return changes;
}

using FlowTest = ProgramTest;

// Compares the transcript in three parts: the first operation, then the fixed sequence up to the
// start of the download, then single facts about the rest, whose progress lines depend on timing.
// The service gives the version as "2.0" while the titles show "TALVEN 2", so the way the version
// is printed is covered too.
TEST_F(FlowTest, FirstInstallationGoesThroughEveryPhaseInOrder) {
    ServeRelease("\"2.0\"");
    const ProgramRun run = Run(consentScript);
    EXPECT_EQ(run.exitStatus, 0);

    const std::string ca = std::string(TALVEN_TEST_CERT_DIR) + "/cert.pem";
    // front() on an empty vector is undefined, so a run that recorded nothing must stop the test
    // here.
    ASSERT_FALSE(run.operations.empty());
    // Only the two ends of the line are compared, because the locale between them may differ from
    // one machine to another.
    EXPECT_TRUE(run.operations.front().starts_with("prepare front regular-app locale="));
    EXPECT_TRUE(run.operations.front().ends_with(
        " numeric=C menu=\"About,Preferences…,Services,Hide,Hide Others,Show All,Quit\" quit-key=Ctrl+Q"));
    const std::vector<std::string> expectedStart = {
        "font-family \"Apple SD Gothic Neo\" missing",
        "font f1 system 12pt regular",
        "font f2 system 12pt regular",
        "open-window w1 \"TALVEN 이용약관\" 740x480 buttons=close centred key front",
        "web-view c1 w1 0,0 740x440",
        "button c2 w1 595,445 140x30 \"동의 및 설치\"",
        "label c3 w1 10,450 200x20 align=left font=default \"약관 로딩 중...\"",
        "enable c2 false",
        "allow-certificate \"" + std::string(DevelopmentServerHost) + "\" " + TranscriptQuoted(ReadTextFile(ca)),
        "wait window",
    };
    std::vector<std::string> changes = VisibleChanges(run);
    // The prepare line was checked above. Without it, index 0 of changes lines up with index 0 of
    // expectedStart.
    changes.erase(changes.begin());
    // Guards the iterator range below: expectedStart has 10 entries, so at least 11 changes must
    // be there before the first 10 are copied.
    ASSERT_GT(changes.size(), expectedStart.size());
    const std::vector<std::string> start(changes.begin(), changes.begin() + static_cast<long>(expectedStart.size()));
    EXPECT_EQ(start, expectedStart);

    const std::string host = DevelopmentServerHost;
    // The page is put together first and quoted as a whole, so the quotes around the stylesheet's
    // attributes appear escaped in the transcript. The policy comes before the html tag and, like
    // the stylesheet's address, is made for the development host.
    const std::string shown =
        "show-html c1 base=none " +
        TranscriptQuoted(TermsPagePolicy(host) + "<html><head><link rel=\"stylesheet\" href=\"https://" + host +
                         "/css/terms.css\"></head><body style='background-color:#fff; --text-primary:#000; "
                         "--text-secondary:#222'><div class='header' style='display:none;'>TALVEN</div><div "
                         "class='notice' style='padding:20px;'>이용약관</div></body></html>");
    // Continues at index 10 with 14 operations, up to index 23. It ends at the download's start
    // text, the last line that does not depend on how fast the bytes arrive. The two waits in a
    // row are the build-log query and the reading of its answer.
    const std::vector<std::string> expectedMiddle = {
        shown,
        "set-text c3 \"\"",
        "enable c2 true",
        "wait control",
        "user-activity",
        "close-window w1",
        "open-window w2 \"TALVEN Installer\" 320x70 buttons=none centred key front",
        "label c4 w2 10,10 200x25 align=left font=f1 \"TALVEN\"",
        "label c5 w2 210,10 100x25 align=right font=f2 \"\"",
        "progress-bar c6 w2 10,40 300x20 range=0..100",
        "wait window",
        "wait window",
        "set-text c4 \"TALVEN 2 다운로드\"",
        "set-text c5 \"다운로드 시작\"",
    };
    const std::vector<std::string> middle(changes.begin() + static_cast<long>(expectedStart.size()),
                                          changes.begin() + static_cast<long>(expectedStart.size() + expectedMiddle.size()));
    EXPECT_EQ(middle, expectedMiddle);

    // The bar ends full, set by the installation.
    EXPECT_EQ(OperationsStartingWith(run, "set-progress c6 ").back(), "set-progress c6 100");
    const std::vector<std::string> titles = OperationsStartingWith(run, "set-text c4 ");
    // The whole list is compared, so a missing, repeated or reordered title fails as well.
    EXPECT_EQ(titles, (std::vector<std::string>{"set-text c4 \"TALVEN 2 다운로드\"", "set-text c4 \"TALVEN 2 설치 중..\"",
                                                "set-text c4 \"TALVEN 2 설치 완료\""}));
    // However fast the download, the last progress line is all that came, shown before
    // the installing line (the last poll may have seen only part of it).
    const auto installing = std::find(run.operations.begin(), run.operations.end(), titles[1]);
    const std::string received = "set-text c5 \"100% (" + FormatMegabytes(sampleArchiveBytes) + "MB)\"";
    // Searches from the end, so it finds the last occurrence even if several polls showed the same
    // full count.
    const auto last = std::find(run.operations.rbegin(), run.operations.rend(), received);
    // Must stop the test: the base of rend() is begin(), and the step back from it on the next
    // line would leave the vector.
    ASSERT_NE(last, run.operations.rend()) << "no progress line of the whole archive";
    // The base of a reverse iterator lies one past its element, hence the - 1. For a line at index
    // 40 the base is index 41, and one less gives 40 again, which can be compared with the forward
    // iterator installing.
    EXPECT_LT(last.base() - 1, installing);
    // The progress label is not cleared for the installation; the full count stays while the title
    // changes.
    EXPECT_EQ(OperationsStartingWith(run, "set-text c5 ").back(), received);
    EXPECT_EQ(run.operations.back(), "release");
    EXPECT_FALSE(HasOperation(run, upToDate));

    EXPECT_TRUE(fs::exists(std::string(DefaultInstallFolder) + "TalvenLauncher.app/Contents/MacOS/TalvenLauncher"));
    const std::string bundle = std::string(DefaultInstallFolder) + "TalvenLauncher.app";
    EXPECT_EQ(OpenedArguments(), (std::vector<std::string>{bundle, "--"}));
    // Compares the complete log, so a repeated request or a second download would fail here. The
    // slash in the package's path is sent as %2F.
    EXPECT_EQ(RequestLog(), (std::vector<std::string>{"GET /terms 200", "GET /api/buildlogs/mac/latest 200",
                                                      "GET /api/clients/download?file_path=mac%2FTalvenClient.zip 200"}));
    EXPECT_TRUE(fs::exists(archivePath)) << "the archive stays after the installation";
    EXPECT_TRUE(fs::exists(archivePath + ".build")) << "with the record of its build";
    EXPECT_TRUE(PrivateFoldersLeft().empty());
}

/* The index of the first operation equal to operation from index from on; the size
   of the transcript when there is none. */
size_t IndexOf(const ProgramRun& run, const std::string& operation, size_t from = 0) {
    // A start beyond the end is allowed: the loop is skipped and the size is returned. Callers can
    // therefore pass the index after a failed search without checking it first.
    for (size_t i = from; i < run.operations.size(); ++i) {
        if (run.operations[i] == operation) return i;
    }
    return run.operations.size();
}

// While the terms page and the build log arrive slowly, the program waits in the event
// loop, which takes the window events made meanwhile; the page, the windows and the
// installation are those of a quick service.
TEST_F(FlowTest, SlowTextRequestsKeepTheWindowsAlive) {
    ServeRelease("\"2\"");
    const ProgramRun quick = Run(consentScript);
    const std::string page = OperationsStartingWith(quick, "show-html").at(0);
    // With the archive and its record left in place, the second run could install without
    // downloading, and its titles would lack the download line that the quick run has. Both runs
    // have to start from the same state to be compared.
    fs::remove(archivePath);
    ForgetInstalledVersions();
    const int64_t pageBytes = static_cast<int64_t>(fs::file_size(serviceRoot + "/terms.html"));
    const int64_t logBytes = static_cast<int64_t>(fs::file_size(serviceRoot + "/buildlogs/mac/latest.json"));
    // The rate is the size of the page itself, so sending it takes about one second, whatever the
    // page's length. The build log is slowed in the same way.
    SetDevServerRule(server, "/terms", ThrottleRule(pageBytes));                     // about a second
    SetDevServerRule(server, "/api/buildlogs/mac/latest", ThrottleRule(logBytes));  // about a second
    // A window event made during each request; each is read by the next waiting read.
    const ProgramRun slow = Run({"alive window", "wait window", "wait control", "wait window", "alive window"});
    EXPECT_EQ(slow.exitStatus, 0);
    // Up to the download, whose progress lines depend on timing, the windows change alike.
    const auto untilDownload = [](const ProgramRun& run) {
        std::vector<std::string> changes;
        for (const std::string& operation : VisibleChanges(run)) {
            if (operation == "set-text c5 \"다운로드 시작\"") break;
            // The two scripts deliver their events differently, one through waits alone and the
            // other partly through keep-alive, so these lines differ by design. What is left is
            // what the windows show.
            if (!operation.starts_with("wait ") && !operation.starts_with("keep-alive ")) changes.push_back(operation);
        }
        return changes;
    };
    EXPECT_EQ(untilDownload(slow), untilDownload(quick));
    EXPECT_EQ(OperationsStartingWith(slow, "set-text c4 "), OperationsStartingWith(quick, "set-text c4 "));
    EXPECT_EQ(OperationsStartingWith(slow, "show-html").at(0), page);
    EXPECT_TRUE(HasOperation(slow, "set-text c4 \"TALVEN 2 설치 완료\""));

    // Each event is taken as its request begins, and read once the request has ended.
    const size_t termsQueued = IndexOf(slow, "keep-alive queued window");
    const size_t firstWait = IndexOf(slow, "wait window");
    const size_t queryQueued = IndexOf(slow, "keep-alive queued window", termsQueued + 1);
    const size_t readingWait = IndexOf(slow, "wait window", queryQueued);
    // This one check covers all the indexes used below. IndexOf returns the size when it finds
    // nothing, and each failed search makes the next one fail too, so a valid readingWait means
    // that the earlier ones are valid and stamps can be indexed.
    ASSERT_LT(readingWait, slow.operations.size());
    EXPECT_LT(termsQueued, firstWait) << "served during the terms request";
    EXPECT_LT(IndexOf(slow, "wait control"), queryQueued) << "served during the build-log query";
    // The request lasts about one second, so a bound of 500 leaves room for scheduling while still
    // ruling out an event that was read at once.
    EXPECT_GE(slow.stamps[firstWait] - slow.stamps[termsQueued], 500) << "for as long as it ran";
    EXPECT_GE(slow.stamps[readingWait] - slow.stamps[queryQueued], 500);
}

// The close arrives as the answer to the first wait, before the terms are on screen. It takes the
// place of the window event there, and the run goes on to consent and installation.
TEST_F(FlowTest, CloseBeforeThePageIsShownIsDropped) {
    ServeRelease("\"2\"");
    const ProgramRun run = Run({"wait close", "wait control", "wait window", "wait window"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(HasOperation(run, "set-text c4 \"TALVEN 2 설치 완료\""));
}

// The same close one wait later, once the page is shown, ends the run. This is a normal end:
// status 0, no alert, and no request for the build log.
TEST_F(FlowTest, CloseWhileThePageIsShownEndsWithoutAWord) {
    ServeRelease("\"2\"");
    const ProgramRun run = Run({"wait window", "wait close"});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(OperationsStartingWith(run, "alert").size(), 0u);
    EXPECT_FALSE(HasOperation(run, "close-window w1"));
    EXPECT_EQ(run.operations.back(), "release");
    EXPECT_FALSE(Requested("/api/"));
}

TEST_F(FlowTest, MenuCommandsAndOtherEventsChangeNothingInAnyPhase) {
    ServeRelease("\"2\"");
    // Each group of events aims at one phase, and the "wait control" in the middle is the one
    // event that moves the flow on by consent. "wait control-other" stands for a control that is
    // not the consent button.
    const ProgramRun run = Run({"wait menu",                                                // shows the page all the same
                                "wait menu", "wait window", "wait system", "wait control-other",  // still awaiting consent
                                "wait control",
                                "wait menu",    // query
                                "wait menu",    // reading
                                "poll menu", "poll close", "poll window", "poll menu"});   // download
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(CountOperations(run, "close-window w1"), 1);
    // Shows that the close really reached the program during the download. Without this check the
    // test would also pass if the event had never been delivered.
    EXPECT_TRUE(HasOperation(run, "poll close"));
    EXPECT_TRUE(HasOperation(run, "set-text c4 \"TALVEN 2 설치 완료\""));
    EXPECT_TRUE(fs::exists(std::string(DefaultInstallFolder) + "TalvenLauncher.app"));
}

struct VersionDecisionCase {
    const char* name;
    // The program's arguments in order: the installed version, then the install folder.
    std::vector<std::string> arguments;
    // The version as raw JSON, quotes included, because it is pasted into the build log as it
    // stands.
    std::string latestJson;
};

TEST_F(FlowTest, NoUpdateUnlessTheLatestVersionIsGreater) {
    const std::string folder = sandbox + "/Apps/";
    // Versions are compared as numbers, not part by part: 1.10 is 1.1, which is less than 1.9, so
    // there is no update although 10 is greater than 9. A comparison with NaN is false, so an
    // installed "nan" leads to no update either, even against 3.
    const std::vector<VersionDecisionCase> cases = {
        {"equal versions", {"1.5", folder}, "\"1.5\""},
        {"1.10 against 1.9", {"1.9", folder}, "\"1.10\""},
        {"installed NaN", {"nan", folder}, "\"3\""},
    };
    for (const VersionDecisionCase& row : cases) {
        SCOPED_TRACE(row.name);
        ServeRelease(row.latestJson);
        // The log gathers requests across runs, so it is emptied to make the checks below speak of
        // this row alone.
        ClearRequestLog();
        const ProgramRun run = Run(consentScript, row.arguments);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_TRUE(HasOperation(run, upToDate));
        EXPECT_EQ(run.operations.back(), "release");
        EXPECT_FALSE(Requested("/api/clients/"));
        // The title changes first when a download or an installation begins, so no title change
        // means that neither was started.
        EXPECT_FALSE(OperationsStartingWith(run, "set-text c4 ").size() > 0);
    }
}

TEST_F(FlowTest, TermsStatusOtherThan200EndsWithTheTermsError) {
    // 201 is a success code too, yet it is refused like the errors: only 200 counts as the page.
    for (const int status : {404, 201, 304, 500}) {
        SCOPED_TRACE(status);
        SetDevServerRule(server, "/terms", AnswerRule(status, std::string("<p>no</p>")));
        // One event is enough, since the button is never enabled and no consent can follow.
        const ProgramRun run = Run({"wait window"});
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_TRUE(HasOperation(run, termsError));
        EXPECT_EQ(OperationsStartingWith(run, "show-html").size(), 0u);
        EXPECT_FALSE(HasOperation(run, "enable c2 true"));
        EXPECT_EQ(run.operations.back(), "release");
    }
}

TEST_F(FlowTest, ArchiveRecordedByAnEarlierRunIsInstalledWithoutADownload) {
    ServeRelease("\"2\"");
    // An assertion, because the second run depends on what this one leaves: the complete archive
    // and the record of its build.
    ASSERT_TRUE(HasOperation(Run(consentScript), "set-text c4 \"TALVEN 2 설치 완료\""));
    ClearRequestLog();
    ForgetInstalledVersions();
    const ProgramRun run = Run(consentScript);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(Requested("/api/clients/"));
    EXPECT_EQ(OperationsStartingWith(run, "set-text c5 ").size(), 0u) << "the progress line stays empty";
    const std::vector<std::string> titles = OperationsStartingWith(run, "set-text c4 ");
    // The download title is missing from the list: the flow goes straight from the reading to the
    // installation.
    EXPECT_EQ(titles, (std::vector<std::string>{"set-text c4 \"TALVEN 2 설치 중..\"", "set-text c4 \"TALVEN 2 설치 완료\""}));
    EXPECT_TRUE(fs::exists(std::string(DefaultInstallFolder) + "TalvenLauncher.app/Contents/Info.plist"));
}

TEST_F(FlowTest, ArchiveOfAnotherSizeIsDownloadedAnew) {
    ServeRelease("\"2\"");
    // The file has another size than the one announced and has no build record beside it.
    WriteTextFile(archivePath, "an older, shorter archive");
    const ProgramRun run = Run(consentScript);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(Requested("/api/clients/download"));
    EXPECT_EQ(static_cast<int64_t>(fs::file_size(archivePath)), sampleArchiveBytes);
    EXPECT_TRUE(HasOperation(run, "set-text c4 \"TALVEN 2 설치 완료\""));
}

// What the player is told for each way a download can fail.
const std::string connectionLost = "서버에 연결할 수 없거나 연결이 끊어져 다운로드하지 못했습니다.";
// The message itself names the limit of 60 seconds, so text and limit have to change together.
const std::string serviceSilent = "서버가 60초 동안 응답하지 않아 다운로드를 멈췄습니다.";
const std::string notWritten = "설치 파일을 저장할 수 없습니다. 디스크 공간과 권한을 확인해 주세요.";
// Covers both directions: a body shorter than announced and one that is longer.
const std::string wrongSize = "서버가 알려 준 크기의 설치 파일을 받지 못했습니다.";
// Used for any answer that is not the archive, including a 204, which is a success status without
// content.
const std::string notTheArchive = "서버가 설치 파일 대신 다른 응답을 보냈습니다.";
const std::string leftHttps = "안전하지 않은 주소로 연결되어 다운로드를 멈췄습니다.";

// Sets the redirect alone; the other members keep their defaults.
DevServerRule RedirectRule(const std::string& to) {
    DevServerRule rule;
    rule.redirect = to;
    return rule;
}

std::string ErrorBox(const std::string& text) {
    // The text is inserted without escaping, so it must hold no quote, backslash or line break. A
    // text with any of these would have to go through TranscriptQuoted to match the transcript.
    return "alert stop-icon \"오류\" \"" + text + "\" buttons=OK";
}

// Every failed download says why, leaves no partial file and the old bundle as it was.
TEST_F(FlowTest, FailedDownloadSaysWhyAndLeavesTheOldBundleIntact) {
    struct Case {
        const char* name;
        std::optional<DevServerRule> rule;  // for the download
        // With 1 the body ends a byte short of the announced size, with -1 it runs a byte over.
        // The served archive itself stays the same.
        int64_t announcedDifference;       // added to the archive's size in the build log
        int64_t fileSizeLimit;             // the largest file the program may write; 0: none
        std::string message;
    };
    const std::vector<Case> cases = {
        {"error page instead of the archive", AnswerRule(404, std::string("<h1>Not Found</h1>")), 0, 0, notTheArchive},
        {"204 without content", AnswerRule(204), 0, 0, notTheArchive},
        {"500", AnswerRule(500), 0, 0, notTheArchive},
        {"connection broken half-way", CutRule(), 0, 0, connectionLost},
        {"a byte more announced than sent", std::nullopt, 1, 0, wrongSize},
        {"a byte more sent than announced", std::nullopt, -1, 0, wrongSize},
        {"the disk is full", std::nullopt, 0, 16 * 1024, notWritten},
        {"the service goes silent half-way", StallRule(90), 0, 0, serviceSilent},
        {"a redirect to plain HTTP",
         RedirectRule(std::string("http://") + DevelopmentServerHost + "/api/clients/download?file_path=mac%2FTalvenClient.zip"),
         0, 0, leftHttps},
    };
    // An archive larger than the transcript, so that a small file limit stops its writing alone.
    const std::string archive = sandbox + "/run/large.zip";
    // 512 KiB against the 16 KiB limit of the full-disk row, so writing fails after a
    // thirty-second of the file. The content is no real zip, which does not matter because every
    // row fails before the installation.
    WriteTextFile(archive, std::string(512 * 1024, 'z'));
    const std::string folder = sandbox + "/Apps/";
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        // Rules stay with the server until they are cleared. Rows without a rule would otherwise
        // inherit the one of the row before.
        ClearDevServerRules(server);
        ServeBuild(7, "\"2\"", archive, "TalvenClient.zip");
        if (row.announcedDifference != 0) {
            // Replaces the build log just served by ServeBuild, so it has to come after it. For
            // the archive of 524288 bytes it announces 524289 or 524287.
            ServeBuildLog("{\"id\": 7, \"version\": \"2\", \"url\": \"TalvenClient.zip\", \"bytes\": " +
                          std::to_string(static_cast<int64_t>(fs::file_size(archive)) + row.announcedDifference) + "}");
        }
        if (row.rule) SetDevServerRule(server, "/api/clients/download", *row.rule);
        // Set for every row, so that the 0 of the next row lifts the limit again.
        fileSizeLimit = row.fileSizeLimit;
        PlaceOldBundle(folder);
        const ProgramRun run = Run(consentScript, {"1.5", folder});
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_FALSE(fs::exists(archivePath));
        // The whole list is compared: exactly one alert, with the message of this row. A second,
        // more general error box would fail.
        EXPECT_EQ(OperationsStartingWith(run, "alert stop-icon"), (std::vector<std::string>{ErrorBox(row.message)}));
        EXPECT_FALSE(HasOperation(run, "set-text c4 \"TALVEN 2 설치 중..\""));
        EXPECT_EQ(ReadTextFile(folder + "TalvenLauncher.app/Contents/version.txt"), "old\n");
        EXPECT_EQ(run.operations.back(), "release");
    }
}

// A build log that announces no size, or a size of 0, names no package: the service is
// at fault, nothing is downloaded or installed, and an empty file there is not taken.
TEST_F(FlowTest, PackageOfNoBytesIsNeverInstalled) {
    const std::vector<std::string> buildLogs = {
        R"({"id": 7, "version": "2", "url": "TalvenClient.zip"})",
        R"({"id": 7, "version": "2", "url": "TalvenClient.zip", "bytes": 0})",
    };
    ServeRelease("\"2\"");
    // An empty file matches an announced size of 0 exactly. If such a size were accepted, this
    // file would pass for the complete package and be installed.
    WriteTextFile(archivePath, "");
    for (const std::string& log : buildLogs) {
        SCOPED_TRACE(log);
        ServeBuildLog(log);
        const ProgramRun run = Run(consentScript);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(OperationsStartingWith(run, "alert stop-icon"), (std::vector<std::string>{buildLogError}));
        EXPECT_FALSE(HasOperation(run, "set-text c4 \"TALVEN 2 설치 중..\""));
        EXPECT_FALSE(fs::exists(std::string(DefaultInstallFolder) + "TalvenLauncher.app"));
    }
    // Checked once after the loop, as the log was not cleared and so covers both runs.
    EXPECT_FALSE(Requested("/api/clients/"));
}

// Sizes beyond 32 bits are kept whole: a build announced above 2 or 4 GiB is downloaded
// while the service sends, its progress is the share of the whole size, and a body that
// ends early is the wrong size, however its count compares with the low 32 bits.
TEST_F(FlowTest, BuildAnnouncedBeyond32BitsIsJudgedByItsWholeSize) {
    // Each value goes wrong in its own way if cut to 32 bits. The first, 2147483653, would become
    // -2147483643; the second would equal the body sent and pass as complete; the third would
    // become 7, less than the body.
    const std::vector<int64_t> announced = {
        (int64_t{1} << 31) + 5,                   // 2 GiB: negative in 32 bits
        (int64_t{1} << 32) + sampleArchiveBytes,  // its low 32 bits are the size sent
        (int64_t{5} << 32) + 7,
    };
    for (const int64_t bytes : announced) {
        SCOPED_TRACE(bytes);
        ServeRelease("\"2\"");
        ServeBuildLog(R"({"id": 7, "version": "2", "url": "TalvenClient.zip", "bytes": )" + std::to_string(bytes) + "}");
        // At four times the archive's size per second the body takes about a quarter of a second,
        // long enough for polls to see part of it.
        SetDevServerRule(server, "/api/clients/download", ThrottleRule(sampleArchiveBytes * 4));
        ClearRequestLog();
        const ProgramRun run = Run(consentScript);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_TRUE(Requested("/api/clients/download?file_path=mac%2FTalvenClient.zip"));
        EXPECT_TRUE(HasOperation(run, "set-text c4 \"TALVEN 2 다운로드\""));
        const std::vector<std::string> progress = OperationsStartingWith(run, "set-text c5 ");
        ASSERT_GE(progress.size(), 2u);
        for (size_t i = 1; i < progress.size(); ++i) {
            // Entry 0 is the start text and is skipped. The small sample is far below one percent
            // of 2 GiB, so each count must read 0%; with the size cut to 32 bits the second case
            // would climb to 100%.
            EXPECT_TRUE(progress[i].starts_with("set-text c5 \"0% (")) << progress[i];
        }
        EXPECT_EQ(OperationsStartingWith(run, "alert stop-icon"), (std::vector<std::string>{ErrorBox(wrongSize)}));
        EXPECT_FALSE(HasOperation(run, "set-text c4 \"TALVEN 2 설치 중..\""));
        EXPECT_FALSE(fs::exists(archivePath));
        EXPECT_FALSE(fs::exists(std::string(DefaultInstallFolder) + "TalvenLauncher.app"));
    }
}

TEST_F(FlowTest, ProgressLineKeepsTheStartTextUntilBytesArrive) {
    ServeRelease("\"2\"");
    SetDevServerRule(server, "/api/clients/download", ThrottleRule(sampleArchiveBytes * 4));
    const ProgramRun run = Run(consentScript);
    const std::vector<std::string> lines = OperationsStartingWith(run, "set-text c5 ");
    // At least the start text and one count must be there, or the loop below would check nothing.
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines.front(), "set-text c5 \"다운로드 시작\"");
    for (size_t i = 1; i < lines.size(); ++i) {
        EXPECT_NE(lines[i].find("% ("), std::string::npos) << lines[i];
        // A poll before the first byte must leave the start text alone and not replace it with an
        // empty count.
        EXPECT_EQ(lines[i].find("\"0% (0MB)\""), std::string::npos) << "a count of 0 shows nothing new";
    }
}

TEST_F(FlowTest, ProgressFontsAreTheInterfaceFamilyWhereItIsInstalled) {
    ServeRelease("\"2\"");
    // Makes the family known to the scripted toolkit, with the names separated by colons. Without
    // it the family is reported missing and both fonts fall back to the system font, as the first
    // installation's transcript shows.
    environment.push_back("TALVEN_FONT_FAMILIES=Noto Sans:Apple SD Gothic Neo");
    const ProgramRun run = Run(consentScript);
    EXPECT_TRUE(HasOperation(run, "font f1 \"Apple SD Gothic Neo\" 12pt bold weight=5"));
    EXPECT_TRUE(HasOperation(run, "font f2 \"Apple SD Gothic Neo\" 12pt regular weight=5"));
    // The labels refer to f1 and f2 whichever family was chosen, so the fallback changes the fonts
    // and not the layout.
    EXPECT_TRUE(HasOperation(run, "label c4 w2 10,10 200x25 align=left font=f1 \"TALVEN\""));
    EXPECT_TRUE(HasOperation(run, "label c5 w2 210,10 100x25 align=right font=f2 \"\""));
}

struct MarkerCase {
    const char* name;
    // A plain function pointer, so the lambdas in the table can capture nothing and get the
    // installer's folder as their argument.
    void (*place)(const std::string& installerFolder);
    // Whether the development host is expected to be asked.
    bool development;
};

// The marker's content does not matter, only whether the path leads to a file. Links are followed,
// so a link to a file counts while a dangling one does not, and a folder of that name does not
// count either.
TEST_F(FlowTest, DevelopmentMarkerSelectsTheHostByItsExistenceAsAFile) {
    const std::vector<MarkerCase> cases = {
        {"file with content", [](const std::string& f) { WriteTextFile(f + "/dev.txt", "yes"); }, true},
        {"empty file", [](const std::string& f) { WriteTextFile(f + "/dev.txt", ""); }, true},
        {"link to a file", [](const std::string& f) {
             WriteTextFile(f + "/elsewhere", "");
             fs::create_symlink(f + "/elsewhere", f + "/dev.txt");
         }, true},
        {"folder", [](const std::string& f) { fs::create_directory(f + "/dev.txt"); }, false},
        {"dangling link", [](const std::string& f) { fs::create_symlink(f + "/gone", f + "/dev.txt"); }, false},
        {"nothing", [](const std::string&) {}, false},
    };
    ServeRelease("\"2\"");
    for (const MarkerCase& row : cases) {
        SCOPED_TRACE(row.name);
        // Clears what is there before the row places its own marker, since create_symlink fails on
        // a path that exists. The link's target has to go separately, because removing a link
        // leaves its target behind.
        fs::remove(installerFolder + "/dev.txt");
        fs::remove(installerFolder + "/elsewhere");
        row.place(installerFolder);
        ClearRequestLog();
        // With the development host the close ends the run after the page is shown. With the other
        // host the terms request fails first, so one script serves both outcomes.
        const ProgramRun run = Run({"wait window", "wait close"});
        EXPECT_EQ(run.exitStatus, 0);
        // The production host of a test build is a loopback port where nothing listens.
        EXPECT_EQ(Requested("/terms"), row.development);
        // Exactly one of the two outcomes is expected per row: the request reaches the development
        // server, or the terms error is shown.
        EXPECT_EQ(HasOperation(run, termsError), !row.development);
        fs::remove_all(installerFolder + "/dev.txt");
    }
}

}  // namespace
