// The installation inside whole runs: a run killed while unpacking and the run after it,
// and install folders given as the launcher may give them.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>

#include "core/fault_points.h"
#include "core/settings.h"
#include "folder_snapshot.h"
#include "launcher_info.h"
#include "program_fixture.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> consentScript = {"wait window", "wait control", "wait window", "wait window"};

class InstallationRunTest : public ProgramTest {
protected:
    // The run installed build 1.6 into folder and opened it.
    void ExpectNewLauncherInstalledAndOpened(const ProgramRun& run, const std::string& folder) {
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_TRUE(HasOperation(run, "set-text c4 \"TALVEN 1.6 설치 완료\""));
        EXPECT_EQ(ReadTextFile(folder + "TalvenLauncher.app/Contents/version.txt"), "new\n");
        EXPECT_EQ(OpenedArguments(), (std::vector<std::string>{folder + "TalvenLauncher.app", "--"}));
    }

    // Serves an archive of the launcher bundle with fileCount small files besides.
    void ServeLargeRelease(int fileCount) {
        const std::string content = sandbox + "/run/large";
        const fs::path bundle = fs::path(content) / "TalvenLauncher.app" / "Contents";
        fs::create_directories(bundle / "MacOS");
        WriteTextFile((bundle / "Info.plist").string(), LauncherInfoPlist("1.6"));
        WriteTextFile((bundle / "MacOS" / "TalvenLauncher").string(), "#!/bin/sh\n");
        fs::permissions(bundle / "MacOS" / "TalvenLauncher", fs::perms::owner_all, fs::perm_options::add);
        WriteTextFile((bundle / "version.txt").string(), "new\n");
        for (int i = 0; i < fileCount; ++i) {
            WriteTextFile((bundle / "Resources" / std::to_string(i % 20) / (std::to_string(i) + ".txt")).string(),
                          "resource " + std::to_string(i) + "\n");
        }
        const std::string archive = serviceRoot + "/clients/mac/Large.zip";
        fs::create_directories(fs::path(archive).parent_path());
        const std::string command = "cd '" + content + "' && zip -qr '" + archive + "' TalvenLauncher.app";
        ASSERT_EQ(std::system(command.c_str()), 0);
        ServeBuildLog("{\"id\": 8, \"version\": \"1.6\", \"url\": \"Large.zip\", \"bytes\": " +
                      std::to_string(fs::file_size(archive)) + "}");
    }
};

// Killed half-way through the unpacking, the program leaves the old launcher in place
// and at most a staging folder; the next run installs cleanly and removes that folder.
TEST_F(InstallationRunTest, RunKilledWhileUnpackingIsPutRightByTheNextRun) {
    std::optional<std::string> unzip;
    for (const char* candidate : {"/usr/local/bin/unzip", "/usr/bin/unzip", "/bin/unzip"}) {
        if (!unzip && fs::exists(candidate)) unzip = candidate;
    }
    ASSERT_TRUE(unzip.has_value()) << "unzip is not installed";
    ServeLargeRelease(3000);
    const std::string folder = sandbox + "/Apps/";
    fs::remove_all(folder);
    PlaceOldBundle(folder);

    // An unzip first on PATH that lists as the real one does, runs the real one to unpack
    // and, once a few hundred entries are out, kills the program that started it (and the
    // unpacker with it); it gives up waiting after some 20 seconds, so that it never
    // outlives a failing test for long.
    const std::string killer = sandbox + "/bin/unzip";
    WriteTextFile(killer, "#!/bin/sh\n[ \"$1\" = -Z ] && exec '" + *unzip + "' \"$@\"\n'" + *unzip + "' \"$@\" &\nunpacker=$!\n"
                          "tries=0\n"
                          "while [ \"$(find \"$3\" -type f | wc -l)\" -lt 300 ] && [ $tries -lt 2000 ]; do\n"
                          "  sleep 0.01; tries=$((tries + 1))\ndone\n"
                          "kill -9 $PPID $unpacker\n");
    fs::permissions(killer, fs::perms::owner_all);
    const ProgramRun killed = Run(consentScript, {"1.5", folder});
    EXPECT_EQ(killed.exitStatus, -1) << "the program was to be killed";
    EXPECT_TRUE(HasOperation(killed, "set-text c4 \"TALVEN 1.6 설치 중..\""));
    EXPECT_FALSE(HasOperation(killed, "set-text c4 \"TALVEN 1.6 설치 완료\""));
    EXPECT_EQ(ReadTextFile(folder + "TalvenLauncher.app/Contents/version.txt"), "old\n");
    EXPECT_EQ(ReadTextFile(folder + "TalvenLauncher.app/Contents/old-only.txt"), "old\n");
    EXPECT_EQ(StagingFolders(folder).size(), 1u) << "the half-unpacked staging folder is left";

    fs::remove(killer);
    const ProgramRun next = Run(consentScript, {"1.5", folder});
    EXPECT_EQ(next.exitStatus, 0);
    EXPECT_TRUE(HasOperation(next, "set-text c4 \"TALVEN 1.6 설치 완료\""));
    EXPECT_EQ(ReadTextFile(folder + "TalvenLauncher.app/Contents/version.txt"), "new\n");
    EXPECT_FALSE(fs::exists(folder + "TalvenLauncher.app/Contents/old-only.txt"));
    EXPECT_TRUE(fs::exists(folder + "TalvenLauncher.app/Contents/Resources/19/2999.txt"));
    EXPECT_EQ(StagingFolders(folder), std::vector<std::string>{});
    EXPECT_EQ(OpenedArguments(), (std::vector<std::string>{folder + "TalvenLauncher.app", "--"}));
}

// A new bundle whose code signature is refused is not installed: the player is told, the
// installed bundle stays byte for byte, no staging folder is left, and the archive and its
// record go, so that the next run downloads the build anew (and, checked as this system
// checks, installs it).
TEST_F(InstallationRunTest, RefusedCodeSignatureKeepsTheInstalledBundleAndDropsTheArchive) {
    ServeRelease("\"1.6\"");
    const std::string folder = sandbox + "/Apps/";
    fs::remove_all(folder);
    PlaceOldBundle(folder);
    const std::map<std::string, std::string> oldBundle = Snapshot(folder + "TalvenLauncher.app");

    environment = {FaultSetting("TALVEN_FAULT_FAIL", {FaultStep::Signature})};
    const ProgramRun refused = Run(consentScript, {"1.5", folder});
    EXPECT_EQ(refused.exitStatus, 0);
    EXPECT_TRUE(Requested("/api/clients/download"));
    EXPECT_TRUE(HasOperation(refused, "set-text c4 \"TALVEN 1.6 설치 중..\""));
    EXPECT_EQ(OperationsStartingWith(refused, "alert stop"),
              std::vector<std::string>{
                  "alert stop-icon \"오류\" \"새 클라이언트의 서명을 확인할 수 없어 설치하지 않았습니다.\" buttons=OK"});
    EXPECT_FALSE(HasOperation(refused, "set-text c4 \"TALVEN 1.6 설치 완료\""));
    EXPECT_EQ(Snapshot(folder + "TalvenLauncher.app"), oldBundle);
    EXPECT_EQ(StagingFolders(folder), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(fs::symlink_status(archivePath))) << "the archive is removed";
    EXPECT_FALSE(fs::exists(fs::symlink_status(archivePath + ".build"))) << "its record is removed";
    EXPECT_EQ(OpenedArguments(), std::vector<std::string>{});

    environment.clear();
    ClearRequestLog();
    const ProgramRun next = Run(consentScript, {"1.5", folder});
    EXPECT_TRUE(Requested("/api/clients/download"));
    ExpectNewLauncherInstalledAndOpened(next, folder);
}

// A swap the system refuses (macOS's App Management answers EPERM) changes nothing, tells
// the player where to allow it, and keeps the archive, which is not at fault: the next
// run, allowed, installs it without a new download.
TEST_F(InstallationRunTest, SwapRefusedBySystemKeepsTheLauncherAndTheArchive) {
    ServeRelease("\"1.6\"");
    const std::string folder = sandbox + "/Apps/";
    fs::remove_all(folder);
    PlaceOldBundle(folder);
    const std::map<std::string, std::string> oldBundle = Snapshot(folder + "TalvenLauncher.app");

    environment = {FaultSetting("TALVEN_FAULT_FAIL", {FaultStep::Swap})};
    const ProgramRun refused = Run(consentScript, {"1.5", folder});
    EXPECT_EQ(refused.exitStatus, 0);
    EXPECT_EQ(OperationsStartingWith(refused, "alert stop"),
              std::vector<std::string>{"alert stop-icon \"오류\" \"macOS가 클라이언트 변경을 허용하지 않았습니다. 시스템 "
                                       "설정 > 개인정보 보호 및 보안 > 앱 관리에서 TALVEN Installer를 허용한 뒤 다시 실행해 "
                                       "주세요.\" buttons=OK"});
    EXPECT_FALSE(HasOperation(refused, "set-text c4 \"TALVEN 1.6 설치 완료\""));
    EXPECT_EQ(Snapshot(folder + "TalvenLauncher.app"), oldBundle);
    EXPECT_EQ(StagingFolders(folder), std::vector<std::string>{});
    EXPECT_TRUE(fs::is_regular_file(fs::symlink_status(archivePath))) << "the archive is kept";
    EXPECT_EQ(OpenedArguments(), std::vector<std::string>{});

    environment.clear();
    ClearRequestLog();
    const ProgramRun next = Run(consentScript, {"1.5", folder});
    EXPECT_EQ(next.exitStatus, 0);
    EXPECT_FALSE(Requested("/api/clients/download")) << "the kept archive is installed";
    EXPECT_TRUE(HasOperation(next, "set-text c4 \"TALVEN 1.6 설치 완료\""));
    EXPECT_EQ(ReadTextFile(folder + "TalvenLauncher.app/Contents/version.txt"), "new\n");
}

// A test build asked to consents by itself after the pause it is given, as the smoke run
// on a Mac needs, where no one can press the button: the whole update follows.
TEST_F(InstallationRunTest, TestBuildConsentsWhenAskedToWithoutAClick) {
    ServeRelease("\"1.6\"");
    const std::string folder = sandbox + "/Apps/";
    fs::remove_all(folder);
    PlaceOldBundle(folder);
    environment = {"TALVEN_FAULT_CONSENT=300"};
    const ProgramRun run = Run({"wait window", "wait window", "wait window"}, {"1.5", folder});
    ExpectNewLauncherInstalledAndOpened(run, folder);
}

struct UnknownFaultCase {
    const char* name;
    std::vector<std::string> environment;
    std::string testEnvironmentFile;  // test-environment.txt beside the bundle; empty: none
    std::string told;                 // what standard error names: the bad name
    std::string known;                // and one of the names it could have been
};

// A test build asked for a fault it does not know ends at once, loudly, with the bad name
// and the known ones on standard error, before it changes anything: no window, no
// request, no run log, the installed launcher as it was. A misspelt step would otherwise
// never happen, and the test that named it would prove nothing.
TEST_F(InstallationRunTest, TestBuildEndsAtStartUpOnAFaultItDoesNotKnow) {
    const std::vector<UnknownFaultCase> cases = {
        {"a misspelt step", {"TALVEN_FAULT_KILL=unpackin"}, "", "TALVEN_FAULT_KILL names no step \"unpackin\"",
         "\"unpacking\""},
        {"a list with one step misspelt", {"TALVEN_FAULT_FAIL=in,put bak"}, "",
         "TALVEN_FAULT_FAIL names no step \"put bak\"", "\"put back\""},
        {"a list where one step goes", {"TALVEN_FAULT_KILL=staging made,unpacked"}, "",
         "TALVEN_FAULT_KILL names no step \"staging made,unpacked\"", "\"staging made\""},
        {"a step of a name in other letters", {"TALVEN_FAULT_NO_FLUSH=Flushing"}, "",
         "TALVEN_FAULT_NO_FLUSH names no step \"Flushing\"", "\"flushing\""},
        {"a misspelt variable", {"TALVEN_FAULT_KIL=unpacking"}, "", "no variable TALVEN_FAULT_KIL", "TALVEN_FAULT_KILL"},
        {"a misspelt step in the file beside the bundle", {}, "TALVEN_FAULT_HOLD=swap flushd\n",
         "TALVEN_FAULT_HOLD names no step \"swap flushd\"", "\"swap flushed\""},
    };
    ServeRelease("\"1.6\"");
    const std::string folder = sandbox + "/Apps/";
    for (const UnknownFaultCase& row : cases) {
        SCOPED_TRACE(row.name);
        fs::remove_all(folder);
        PlaceOldBundle(folder);
        const std::map<std::string, std::string> oldBundle = Snapshot(folder + "TalvenLauncher.app");
        fs::remove_all(homeFolder);
        fs::create_directories(homeFolder);
        ClearRequestLog();
        const std::string testEnvironment = installerFolder + "/test-environment.txt";
        if (!row.testEnvironmentFile.empty()) WriteTextFile(testEnvironment, row.testEnvironmentFile);
        environment = row.environment;
        const ProgramRun run = Run(consentScript, {"1.5", folder});
        fs::remove(testEnvironment);
        EXPECT_EQ(run.exitStatus, 2);
        EXPECT_NE(run.errors.find(row.told), std::string::npos) << run.errors;
        EXPECT_NE(run.errors.find(row.known), std::string::npos) << run.errors;
        EXPECT_EQ(run.operations, std::vector<std::string>{});
        EXPECT_EQ(RequestLog(), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(RunLogPath()));
        EXPECT_EQ(Snapshot(folder + "TalvenLauncher.app"), oldBundle);
        EXPECT_EQ(StagingFolders(folder), std::vector<std::string>{});
    }
}

// A launcher run from a copy macOS translocated passes a read-only folder that goes with
// it: the player is asked to move the game first, and nothing is written there, not even
// a lock, before the terms are asked for.
TEST_F(InstallationRunTest, TranslocatedInstallFolderChangesNothing) {
    ServeRelease("\"1.6\"");
    const std::string folder = sandbox + "/private/var/folders/xy/T/AppTranslocation/0A1B2C3D/d/";
    fs::remove_all(sandbox + "/private");
    PlaceOldBundle(folder);
    const std::map<std::string, std::string> before = Snapshot(sandbox + "/private");

    const ProgramRun run = Run({}, {"1.5", folder});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(OperationsStartingWith(run, "alert stop"),
              std::vector<std::string>{
                  "alert stop-icon \"오류\" \"게임을 응용 프로그램 폴더로 옮긴 뒤 다시 실행해 주세요.\" buttons=OK"});
    EXPECT_FALSE(Requested("/terms"));
    EXPECT_EQ(Snapshot(sandbox + "/private"), before);
}

// The install folder as the launcher gives it: relative to the folder the program was
// started in (here "/"), without its final "/", or with a name that is not UTF-8.
TEST_F(InstallationRunTest, InstallFolderIsTakenAsGivenAndMadeAbsolute) {
    ServeRelease("\"1.6\"");
    struct Case {
        const char* name;
        std::string folder;    // where the bundle is to go, ending with "/"
        std::string argument;  // how the launcher names it
    };
    const std::vector<Case> cases = {
        {"relative, without its final slash", sandbox + "/Rel Apps/", sandbox.substr(1) + "/Rel Apps"},
        {"a name that is not UTF-8", sandbox + "/Apps \xC7\xD1\xFF/", sandbox + "/Apps \xC7\xD1\xFF/"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        fs::remove_all(row.folder);
        PlaceOldBundle(row.folder);
        fs::remove(sandbox + "/run/open-arguments");
        const ProgramRun run = Run(consentScript, {"1.5", row.argument});
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(ReadTextFile(row.folder + "TalvenLauncher.app/Contents/version.txt"), "new\n");
        EXPECT_FALSE(fs::exists(row.folder + "TalvenLauncher.app/Contents/old-only.txt"));
        EXPECT_EQ(OpenedArguments(), (std::vector<std::string>{row.folder + "TalvenLauncher.app", "--"}));
        EXPECT_EQ(StagingFolders(row.folder), std::vector<std::string>{});
        fs::remove_all(row.folder);
    }
}

}  // namespace
