// The run log of the real program: where it lies, the line of each event with its
// figures, and that a log that cannot be used changes nothing the run does.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include "core/fault_points.h"
#include "core/settings.h"
#include "log_lines.h"
#include "program_fixture.h"
#include "volume_flush.h"
#include "service/sha256.h"

namespace fs = std::filesystem;

namespace {

// Runs the program against the local service and compares the log it writes, line by line, with
// patterns; further tests cover the log's place, its permissions and runs whose log cannot be
// written. A test prepares the sandbox and the service, hands this script to Run, then reads the
// log back through RunLogLines. Rows of a table share one sandbox, so FreshSandbox has to come
// before a row's own preparation, which it would otherwise wipe out. RunLogPath follows the run's
// environment, so that must be set before the path is asked for.
const std::vector<std::string> consentScript = {"wait window", "wait control", "wait window", "wait window"};


// Adds to the common fixture an install folder other than the default one, a reset between the
// rows of a table, and two archives that download well but fail at different steps of the
// installation.
class RunLogTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        // Built from sandbox once the base set-up has run. The final slash is needed, because the
        // tests append "TalvenLauncher.app" directly.
        installFolder = sandbox + "/Apps/";
    }

    // Begins another run of a table on a clean sandbox and a service without rules.
    void FreshSandbox() {
        // A rule outlives the row that set it: the 404 on the download path, for one, would
        // otherwise also answer the next row, which expects its archive to arrive.
        ClearDevServerRules(server);
        ClearRequestLog();
        // An archive left in the temporary folder would turn a later row's "download, no archive"
        // into a reuse. remove_all accepts a path that does not exist, so the first row needs no
        // special treatment.
        for (const std::string& folder : {std::string(DefaultInstallFolder), std::string(TempFolder), sandbox + "/home",
                                          installFolder, sandbox + "/run/planted"}) {
            fs::remove_all(folder);
        }
        fs::remove(sandbox + "/run/open-arguments");
        fs::create_directories(DefaultInstallFolder);
        fs::create_directories(TempFolder);
        fs::create_directories(sandbox + "/run/planted");
        fs::create_directories(installFolder);
        // A row may have pointed homeFolder at a path that does not exist, so it is set back
        // before the folder is made.
        homeFolder = sandbox + "/home";
        fs::create_directories(homeFolder);
    }


    // Serves a file that is no zip archive at all, announced with its true size.
    void ServeBrokenArchive() {
        // The table computes the expected digest from this same text, 4096 times 'B', so length
        // and letter must change in both places, and the length also in the build log below.
        const std::string broken(4096, 'B');
        WriteTextFile(serviceRoot + "/clients/mac/Broken.zip", broken);
        // The announced size equals the real one, so the download counts as a success and the run
        // gets as far as listing the archive, which is where it is meant to fail.
        ServeBuildLog("{\"id\": 8, \"version\": \"2\", \"url\": \"Broken.zip\", \"bytes\": 4096}");
    }

    // Serves a sound zip archive that holds no launcher bundle.
    void ServeArchiveWithoutLauncher() {
        const std::string content = sandbox + "/run/planted/content";
        WriteTextFile(content + "/readme.txt", "no launcher here\n");
        const std::string archive = serviceRoot + "/clients/mac/Empty.zip";
        fs::create_directories(serviceRoot + "/clients/mac");
        // The cd makes zip store the entry as plain readme.txt, without the sandbox's path. A
        // failed assertion leaves only this helper; the calling test goes on.
        ASSERT_EQ(std::system(("cd '" + content + "' && zip -qr '" + archive + "' readme.txt").c_str()), 0);
        // The size is read from the finished file because zip decides it; the row that uses this
        // archive therefore leaves sizes and digests open in its patterns.
        ServeBuildLog("{\"id\": 9, \"version\": \"2\", \"url\": \"Empty.zip\", \"bytes\": " +
                      std::to_string(fs::file_size(archive)) + "}");
    }

    // Ends in a slash. Passed as the second launch parameter by the rows that update; rows without
    // parameters install into the default folder instead.
    std::string installFolder;
};

// What each kind of run writes, line by line: a pattern per line (see MatchesPattern), in order.
TEST_F(RunLogTest, EachRunLogsItsEventsWithTheirFigures) {
    const std::string host = std::string(DevelopmentServerHost);
    const std::string bytes = std::to_string(sampleArchiveBytes);
    // Read from the page that is served, so the page can change without touching the table.
    const std::string termsBytes = std::to_string(fs::file_size(serviceRoot + "/terms.html"));
    // Durations differ from run to run and are left to placeholders; figures known beforehand,
    // such as sizes and digests, are compared exactly.
    const std::string terms = "terms: status 200, bytes " + termsBytes + ", {n} ms";
    const std::string sha256 = ShortDigest(FileSha256(sampleArchive));
    const std::string signature = ", sha256 " + sha256 + ", signature held";
    const std::string release =
        "build log: status 200, {n} ms, id 7, bytes " + bytes + ", version \"2\", url \"TalvenClient.zip\"" + signature;
    // The same digest stands twice, once for the bytes received and once for what the build log
    // announced, since a good download has to agree with its announcement.
    const std::string downloaded = "download: success, " + bytes + " bytes, {n} ms, {f} MB/s, sha256 " + sha256 +
                                   ", announced " + sha256;
    // A failed download has no digest of its own, but its line still names the announced one.
    const std::string notReceived = ", sha256 none, announced " + sha256;
    const std::string broken = ShortDigest(TextSha256(std::string(4096, 'B')));
    const std::string end = "end: phase installing, exit status 0";
    // A volume with no flush of the drive's cache (some virtual disks of a Mac) adds a line
    // after each of the two flushes.
    const FlushResult drive = DriveFlushOfVolume(sandbox);
    // The expected lines depend on this result, so a volume that refuses the flush ends the test
    // before any run.
    ASSERT_NE(drive, FlushResult::Failed) << "the sandbox's volume refuses its flush";
    std::vector<std::string> installed = {"installation: listing exit status 0, {n} entries, {n} bytes, limit {n} bytes",
                                          "installation: unpacker exit status 0, {n} ms",
                                          "installation: staged bundle complete",
                                          "installation: code signature not checked, {*}"};
    // Puts the remaining steps in their order: flush of the staged bundle, swap, remembered
    // version, flush of the swap, launcher opened. Where DriveFlushLines adds nothing, installed
    // holds 4 + 2 + 1 = 7 lines; with one line for each flush it holds 9.
    for (const std::vector<std::string>& lines :
         {DriveFlushLines(drive, "the staged bundle"),
          {"installation: swapped in, {n} ms", "installation: version 2 remembered as installed in this folder"},
          DriveFlushLines(drive, "the swap"), {std::string("installation: launcher opened")}}) {
        installed.insert(installed.end(), lines.begin(), lines.end());
    }
    // Says that the installed client stays as it is. It ends the error texts for a damaged archive
    // and for a missing launcher; the text for a refused signature does not carry it.
    const std::string kept = "설치된 클라이언트는 그대로입니다.";
    // The lines of a run: the given ones, then the installation's, then the end.
    const auto installing = [&](std::vector<std::string> lines) {
        lines.insert(lines.end(), installed.begin(), installed.end());
        lines.push_back(end);
        return lines;
    };

    struct Case {
        const char* name;
        // Called after FreshSandbox and after the environment is emptied, so it may set rules,
        // files and variables for its own row.
        std::function<void()> prepare;
        std::vector<std::string> arguments;
        // The whole log in order, not a selection: a line too many fails the row just as a missing
        // one does.
        std::vector<std::string> lines;
    };
    // The first two rows spell out the start line, with and without parameters; the others leave
    // it open as "start: {*}" and concentrate on what follows. The installed version logged there
    // is the one given as a parameter: rows that place no old bundle still expect 1.5.
    const std::vector<Case> cases = {
        {"first installation", [this]() { ServeRelease("\"2\""); }, {},
         installing({"start: version " + std::string(ProgramVersion) + ", parameters \"\" \"\", host \"" + host +
                         "\", marker present, installed version 0, install folder \"" +
                         std::string(DefaultInstallFolder) + "\"",
                     terms, release, "decision: installed 0, latest 2: download, no archive", downloaded})},
        {"update",
         [this]() {
             ServeRelease("\"2\"");
             PlaceOldBundle(installFolder);
         },
         {"1.5", installFolder},
         installing({"start: version " + std::string(ProgramVersion) + ", parameters \"1.5\" \"" +
                         installFolder + "\", host \"" + host +
                         "\", marker present, installed version 1.5, install folder \"" + installFolder + "\"",
                     terms, release, "decision: installed 1.5, latest 2: download, no archive", downloaded})},
        {"archive already there",
         [this]() {
             // An earlier run downloaded this build's archive and recorded it.
             ServeRelease("\"2\"");
             Run(consentScript, {"1.5", installFolder});
             // Runs append to one log, so the lines of the preparing run would stand before those
             // of the run under test. Its archive stays, which is why this row expects no download
             // line.
             fs::remove(RunLogPath());
         },
         {"1.5", installFolder},
         installing({"start: {*}", terms, release, "decision: installed 1.5, latest 2: archive reused, recorded for this build, sha256 " + sha256 +
                         " as recorded"})},
        {"up to date", [this]() { ServeRelease("\"1.5\""); }, {"1.5", installFolder},
         {"start: {*}", terms,
          "build log: status 200, {n} ms, id 7, bytes " + bytes + ", version \"1.5\", url \"TalvenClient.zip\"" + signature,
          "decision: installed 1.5, latest 1.5: up to date", "error box: \"오류\" \"이미 최신 버전입니다.\"", end}},
        {"failed download",
         [this]() {
             ServeRelease("\"2\"");
             // The rule covers the archive's path alone, so terms, build log and decision are
             // logged as in a good run and only the download differs.
             SetDevServerRule(server, "/api/clients/download", CutRule());
         },
         {"1.5", installFolder},
         {"start: {*}", terms, release, "decision: installed 1.5, latest 2: download, no archive",
          "download: failed, {n} bytes, {n} ms, {f} MB/s" + notReceived,
          "download: no usable archive, connection failed or broken",
          "error box: \"오류\" \"서버에 연결할 수 없거나 연결이 끊어져 다운로드하지 못했습니다.\"", end}},
        {"error page in place of the archive",
         [this]() {
             ServeRelease("\"2\"");
             // The page has 18 bytes, yet the log is expected to report 0: the body of an answer
             // with another status does not count as received archive.
             SetDevServerRule(server, "/api/clients/download", AnswerRule(404, std::string("<h1>Not Found</h1>")));
         },
         {"1.5", installFolder},
         {"start: {*}", terms, release, "decision: installed 1.5, latest 2: download, no archive",
          "download: failed, 0 bytes, {n} ms, 0.00 MB/s" + notReceived, "download: no usable archive, status other than 200",
          "error box: \"오류\" \"서버가 설치 파일 대신 다른 응답을 보냈습니다.\"", end}},
        {"shared archive path taken by a link",
         [this]() {
             ServeRelease("\"2\"");
             // The link's target does not exist, since FreshSandbox has just emptied the planted
             // folder. The run must leave the link alone, download into a private folder and still
             // complete the installation.
             fs::create_symlink(sandbox + "/run/planted/elsewhere.zip", archivePath);
         },
         {"1.5", installFolder},
         installing({"start: {*}", terms, release,
                     "decision: installed 1.5, latest 2: download, an entry not the user's own file at the archive path",
                     "download: into the private folder \"" + std::string(TempFolder) +
                         "{*}\", the shared path is not free for us",
                     downloaded})},
        {"build log unreachable", [this]() { SetDevServerRule(server, "/api/buildlogs/mac/latest", AnswerRule(503)); },
         {"1.5", installFolder},
         {"start: {*}", terms, "build log: status 503, {n} ms",
          "error box: \"오류\" \"다운로드 서버에 접속할 수 없어요.\"", end}},
        {"build log naming no size",
         [this]() { ServeBuildLog(R"({"id": 7, "version": "2", "url": "TalvenClient.zip", "bytes": 0})"); },
         {"1.5", installFolder},
         {"start: {*}", terms, "build log: status 200, {n} ms, unusable, bytes not a whole number from 1 to 2^63 - 1",
          "error box: \"오류\" \"다운로드 서버에 접속할 수 없어요.\"", end}},
        {"build announced above 4 GiB, fewer bytes sent",
         [this]() {
             ServeRelease("\"2\"");
             // Replaces only the build log; the archive from ServeRelease is still what gets sent.
             // 4294967301 is 2^32 + 5, so a size cut to 32 bits would read as 5, while the log
             // must show the full number and then the smaller count that really arrived.
             ServeBuildLog(R"({"id": 7, "version": "2", "url": "TalvenClient.zip", "bytes": 4294967301})");
         },
         {"1.5", installFolder},
         {"start: {*}", terms,
          "build log: status 200, {n} ms, id 7, bytes 4294967301, version \"2\", url \"TalvenClient.zip\"" + signature,
          "decision: installed 1.5, latest 2: download, no archive",
          "download: failed, " + bytes + " bytes, {n} ms, {f} MB/s" + notReceived,
          "download: no usable archive, size other than announced",
          "error box: \"오류\" \"서버가 알려 준 크기의 설치 파일을 받지 못했습니다.\"", end}},
        {"download redirected away from HTTPS",
         [this, host]() {
             ServeRelease("\"2\"");
             DevServerRule rule;
             // Same host and same path as the proper download, only the scheme differs, so leaving
             // HTTPS is the one reason to refuse it. %2F is the encoded slash of the file path.
             rule.redirect = "http://" + host + "/api/clients/download?file_path=mac%2FTalvenClient.zip";
             SetDevServerRule(server, "/api/clients/download", rule);
         },
         {"1.5", installFolder},
         {"start: {*}", terms, release, "decision: installed 1.5, latest 2: download, no archive",
          "download: failed, 0 bytes, {n} ms, 0.00 MB/s" + notReceived,
          "download: no usable archive, protocol, a redirect leaving HTTPS",
          "error box: \"오류\" \"안전하지 않은 주소로 연결되어 다운로드를 멈췄습니다.\"", end}},
        {"build log transfer broken",
         [this]() {
             ServeRelease("\"2\"");
             // A broken transfer is logged as status 0 with its reason, unlike the 503 row, which
             // has a status and no reason. Both end in the same error box and log no decision.
             SetDevServerRule(server, "/api/buildlogs/mac/latest", CutRule());
         },
         {"1.5", installFolder},
         {"start: {*}", terms, "build log: status 0, {n} ms, connection failed or broken",
          "error box: \"오류\" \"다운로드 서버에 접속할 수 없어요.\"", end}},
        {"terms redirected away from HTTPS",
         [this, host]() {
             DevServerRule rule;
             // The run stops at the terms and never asks for the build log, so no release is
             // served, and the end line names the phase "terms pending" instead of "installing".
             rule.redirect = "http://" + host + "/terms";
             SetDevServerRule(server, "/terms", rule);
         },
         {},
         {"start: {*}", "terms: status 0, bytes 0, {n} ms, protocol, a redirect leaving HTTPS",
          "error box: \"오류\" \"서버에 접속할 수 없습니다.\"", "end: phase terms pending, exit status 0"}},
        {"failed unpacking", [this]() { ServeBrokenArchive(); }, {"1.5", installFolder},
         {"start: {*}", terms,
          "build log: status 200, {n} ms, id 8, bytes 4096, version \"2\", url \"Broken.zip\", sha256 " + broken +
              ", signature held",
          "decision: installed 1.5, latest 2: download, no archive",
          "download: success, 4096 bytes, {n} ms, {f} MB/s, sha256 " + broken + ", announced " + broken,
          "installation: listing exit status 9, 0 entries, 0 bytes, limit {n} bytes",
          "installation: failed, unpacking failed, {n} ms",
          "error box: \"오류\" \"설치 파일이 손상되어 압축을 풀지 못했습니다. " + kept + "\"", end}},
        {"archive without the launcher", [this]() { ServeArchiveWithoutLauncher(); }, {"1.5", installFolder},
         {"start: {*}", terms,
          "build log: status 200, {n} ms, id 9, bytes {n}, version \"2\", url \"Empty.zip\", sha256 {*}, signature held",
          "decision: installed 1.5, latest 2: download, no archive",
          "download: success, {n} bytes, {n} ms, {f} MB/s, sha256 {*}, announced {*}",
          "installation: listing exit status 0, {n} entries, {n} bytes, limit {n} bytes",
          "installation: unpacker exit status 0, {n} ms",
          "installation: failed, staged bundle incomplete, {n} ms",
          "error box: \"오류\" \"설치 파일에 런처가 온전히 들어 있지 않아 설치하지 못했습니다. " + kept + "\"", end}},
        {"code signature refused",
         [this]() {
             ServeRelease("\"2\"");
             // Makes the signature step refuse the bundle. Refusal comes after staging and before
             // the swap, so the lines are written out here instead of being taken from installed.
             environment = {FaultSetting("TALVEN_FAULT_FAIL", {FaultStep::Signature})};
         },
         {"1.5", installFolder},
         {"start: {*}", terms, release, "decision: installed 1.5, latest 2: download, no archive", downloaded,
          "installation: listing exit status 0, {n} entries, {n} bytes, limit {n} bytes",
          "installation: unpacker exit status 0, {n} ms", "installation: staged bundle complete",
          "installation: code signature refused, made to refuse by the test",
          "installation: failed, code signature refused, {n} ms",
          "error box: \"오류\" \"새 클라이언트의 서명을 확인할 수 없어 설치하지 않았습니다.\"", end}},
        {"terms unreachable", [this]() { SetDevServerRule(server, "/terms", AnswerRule(500)); }, {},
         {"start: {*}", "terms: status 500, bytes {n}, {n} ms", "error box: \"오류\" \"서버에 접속할 수 없습니다.\"",
          "end: phase terms pending, exit status 0"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshSandbox();
        // The signature row leaves its fault setting behind, which would make later installations
        // fail too. This has to precede prepare, which may set variables of its own.
        environment.clear();
        c.prepare();
        const ProgramRun run = Run(consentScript, c.arguments);
        // Holds for the failing rows as well: a failure shows in the error box and the log, not in
        // the exit status.
        EXPECT_EQ(run.exitStatus, 0);
        const std::vector<std::string> lines = RunLogLines(RunLogPath());
        // Goes up to the longer of the two lists. With 5 lines logged and 6 expected, index 5
        // compares "(no line)" with the sixth pattern and fails, naming what is missing.
        for (size_t i = 0; i < std::max(lines.size(), c.lines.size()); ++i) {
            const std::string line = i < lines.size() ? lines[i] : "(no line)";
            const std::string expected = i < c.lines.size() ? c.lines[i] : "(no line)";
            EXPECT_TRUE(MatchesPattern(line, expected)) << "line " << i << ": " << line << "\n  expected "
                                                                      << expected;
        }
    }
}

// Both runs find version 1.5 up to date and install nothing, so the log holds two short runs one
// after the other. Two start lines prove that the second run did not begin the file anew.
TEST_F(RunLogTest, RunsAppendToOneLogThatOnlyTheUserCanRead) {
    ServeRelease("\"1.5\"");
    Run(consentScript, {"1.5", installFolder});
    Run(consentScript, {"1.5", installFolder});
    const std::vector<std::string> lines = RunLogLines(RunLogPath());
    int starts = 0;
    for (const std::string& line : lines) starts += line.starts_with("start: ");
    EXPECT_EQ(starts, 2);
    EXPECT_EQ(lines.back(), "end: phase installing, exit status 0");

    struct stat file;
    struct stat folder;
    ASSERT_EQ(stat(RunLogPath().c_str(), &file), 0);
    ASSERT_EQ(stat(fs::path(RunLogPath()).parent_path().c_str(), &folder), 0);
    // The mask drops the file type and keeps the permission bits with setuid, setgid and sticky: a
    // regular file's 0100600 becomes 0600. Any right for group or others would show as a
    // difference.
    EXPECT_EQ(file.st_mode & 07777, 0600u);
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
}

// The run log lies where the system's routine places it for the run's environment (an
// absolute XDG_STATE_HOME counts on Linux, none on macOS, a relative one nowhere), and
// nowhere else.
TEST_F(RunLogTest, StateFolderOfTheEnvironmentIsUsedWhenAbsolute) {
    ServeRelease("\"1.5\"");
    // Taken before XDG_STATE_HOME is set, so this is the place the log has from the home folder
    // alone.
    const std::string homeOnly = RunLogPath();
    for (const std::string& state : {sandbox + "/run/state", std::string("relative/state")}) {
        FreshSandbox();
        // FreshSandbox does not clear this folder. Left over from the absolute value, it would
        // make the existence check below fail for the relative one.
        fs::remove_all(sandbox + "/run/state");
        environment = {"XDG_STATE_HOME=" + state};
        Run(consentScript, {"1.5", installFolder});
        EXPECT_FALSE(RunLogLines(RunLogPath()).empty()) << state;
        // Where the variable decides the place, no second log may appear under the home folder.
        // Where it is ignored both paths are equal and there is nothing to check.
        if (RunLogPath() != homeOnly) {
            EXPECT_FALSE(fs::exists(homeOnly)) << state;
        }
        // Checks both directions: the state folder must exist if the log belongs there and must
        // not be created otherwise. On macOS both sides are false for both values.
        EXPECT_EQ(fs::exists(sandbox + "/run/state"), RunLogPath().starts_with(sandbox + "/run/state")) << state;
        // A relative value taken from the root folder would show up here.
        EXPECT_FALSE(fs::exists("/relative"));
    }
}

// What a run does, as far as the player and the machine can tell.
struct RunOutcome {
    int exitStatus;
    std::vector<std::string> alerts;
    // The texts set on control c4, in order, as the run recorded them.
    std::vector<std::string> titles;
    std::string installedVersion;
    std::vector<std::string> opened;

    // Compares each member, so a field added later takes part without further code. The log's
    // content is no member, as it is what may differ between the rows.
    bool operator==(const RunOutcome&) const = default;
};

// The first row runs with a working log and becomes the reference; each later row spoils the log
// in another way and must give an equal outcome. The working row therefore has to stay first.
TEST_F(RunLogTest, ALogThatCannotBeUsedChangesNothingElse) {
    struct Case {
        const char* name;
        // Called last before the run, once the release and the old bundle are in place.
        std::function<void()> plant;
    };
    const std::vector<Case> cases = {
        {"a working log", []() {}},
        {"a file in place of the log's folder",
         [this]() { WriteTextFile(fs::path(RunLogPath()).parent_path().string(), "a file\n"); }},
        {"a folder at the log's path", [this]() { fs::create_directories(RunLogPath()); }},
        {"a link at the log's path",
         [this]() {
             // create_symlink makes no parent folders, and the log's folder does not exist yet on
             // a fresh sandbox.
             fs::create_directories(fs::path(RunLogPath()).parent_path());
             WriteTextFile(sandbox + "/run/planted/precious.txt", "keep me\n");
             fs::create_symlink(sandbox + "/run/planted/precious.txt", RunLogPath());
         }},
        {"no home folder at all", [this]() { homeFolder = sandbox + "/run/planted/no-such-home"; }},
    };
    std::optional<RunOutcome> reference;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FreshSandbox();
        ServeRelease("\"2\"");
        PlaceOldBundle(installFolder);
        c.plant();
        const ProgramRun run = Run(consentScript, {"1.5", installFolder});
        const RunOutcome outcome{run.exitStatus, OperationsStartingWith(run, "alert"),
                                 OperationsStartingWith(run, "set-text c4 "),
                                 ReadTextFile(installFolder + "TalvenLauncher.app/Contents/version.txt"), OpenedArguments()};
        EXPECT_EQ(outcome.exitStatus, 0);
        // The update must have gone through, so that equal outcomes cannot merely mean that the
        // runs failed alike.
        EXPECT_EQ(outcome.installedVersion, "new\n");
        if (!reference) {
            reference = outcome;
            // Shows that the reference run did write a log; the later rows make no demand on its
            // content.
            EXPECT_FALSE(RunLogLines(RunLogPath()).empty());
            continue;
        }
        EXPECT_TRUE(outcome == *reference);
        if (fs::is_symlink(RunLogPath())) {
            // Read at the target itself: nothing may be written through the link, and the link
            // must still point where it did.
            EXPECT_EQ(ReadTextFile(sandbox + "/run/planted/precious.txt"), "keep me\n");
            EXPECT_EQ(fs::read_symlink(RunLogPath()), sandbox + "/run/planted/precious.txt");
        }
        // The program must not create the missing home folder just to find room for its log.
        EXPECT_FALSE(fs::exists(sandbox + "/run/planted/no-such-home"));
    }
}

}  // namespace
