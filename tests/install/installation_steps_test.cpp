// The installation's steps driven one by one in the test process, with the real unzip in a
// sandbox and the scripted toolkit: what each step changes, and which step meets a failure.
// What ends the process (the error box, the hand-off's exit) is the runner's, in
// install_package_test.cpp.
#include "install/installation.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/early_write_back.h"
#include "core/installed_versions.h"
#include "core/state.h"
#include "environment_variable.h"
#include "folder_snapshot.h"
#include "install/install_package.h"
#include "install/installation_note.h"
#include "install/process.h"
#include "launcher_entries.h"
#include "platform/toolkit.h"
#include "sandbox.h"
#include "ui/progress_screen.h"

namespace {

namespace fs = std::filesystem;

// The steps' names, for the failures' messages.
const std::map<InstallStep, const char*> StepNames = {
    {CheckWhatIsNeeded, "check what is needed"}, {RecoverInstallFolder, "recover the install folder"},
    {CheckArchive, "check the archive"},         {MakeStaging, "make the staging folder"},
    {Unpack, "unpack"},                          {CheckStagedBundle, "check the staged bundle"},
    {StopIfAskedToEnd, "stop if asked to end"},  {FlushStagedBundle, "flush the staged bundle"},
    {SwapIn, "swap in"},                         {FlushTheSwap, "flush the swap"},
    {RemoveOldBundle, "remove the old bundle"},  {ShowInstalledAndPause, "show installed and pause"},
    {OpenLauncher, "open the launcher"},
};

// The toolkit of the test process, prepared once with its transcript in a sandbox of its
// own, and the progress window open, as the flow leaves it for the installation.
void PrepareToolkitOnce() {
    static const Sandbox toolkitSandbox;
    static const bool prepared = [] {
        setenv("TALVEN_TRANSCRIPT", toolkitSandbox.Path("transcript").c_str(), 1);
        int argc = 1;
        char name[] = "installation_steps_tests";
        char* arguments[] = {name, nullptr};
        char** argv = arguments;
        PrepareToolkit(&argc, &argv);
        OpenProgressScreen();
        return true;
    }();
    (void)prepared;
}

// The last error box the toolkit's transcript shows; empty when there is none.
std::string LastAlert() {
    std::string last;
    for (const std::string& line : Lines(ReadFile(std::getenv("TALVEN_TRANSCRIPT")))) {
        if (line.find(" alert ") != std::string::npos) last = line;
    }
    return last;
}

// One installation's sandbox: an install folder holding the old bundle, the archive of the
// new one (hand-made), the real unzip and the fake "open" alone on PATH, the user's state
// folder inside.
class StepsTest : public ::testing::Test {
public:
    void SetUp() override {
        PrepareToolkitOnce();
        MakeScene();
    }
    void TearDown() override { Release(); }

    // The scene afresh: the old bundle in place, the new one's archive, the tools, no state.
    void MakeScene() {
        for (const std::string& made : {sandbox.Path("My Apps"), tools, sandbox.Path("state"), openRecord}) fs::remove_all(made);
        MakeFolder(tools);
        fs::create_symlink(realUnzip, tools + "/unzip");
        fs::create_symlink(FAKE_PROGRAM, tools + "/open");
        for (const ZipEntry& entry : LauncherEntries("old")) {
            if (!entry.name.ends_with("/")) WriteFile(installFolder + entry.name, entry.content, entry.mode & 0777);
        }
        WriteArchive(LauncherEntries("new"));
        installer.installFolder = installFolder;
        installer.latestVersion = 2.5;
        installer.latestVersionText = "2.5";
        installer.archiveFolder.clear();
        installer.packageFileName = "installation-steps-test.zip";  // the record a failure removes: none there
        installer.installFolderLock = -1;
        installer.userLock = -1;
        installation = {};
    }

    // Stops and closes what the installation still holds, as the end of its process would.
    void Release() {
        (void)StopEarlyWriteBack(std::exchange(installation.writeBack, nullptr));  // what it met is no matter here
        for (int* fd : {&installation.archive, &installation.staged, &installation.swapFolders.installFolder,
                        &installation.swapFolders.unpacked, &installation.stagingMark}) {
            if (*fd >= 0) close(std::exchange(*fd, -1));
        }
    }

    void WriteArchive(const std::vector<ZipEntry>& entries) { WriteFile(archive, ZipArchive(entries), 0600); }

    // The installation of the archive as the flow hands it over: checked, then (after
    // afterCheck, when there is one) opened.
    void Begin(const std::function<void(StepsTest&)>& afterCheck = {}) {
        ASSERT_TRUE(TrustedFile(archive, &installer.archiveIdentity));
        if (afterCheck) afterCheck(*this);
        installation = BeginInstallation(archive, OpenCheckedArchive(archive));
    }

    Sandbox sandbox;
    const std::string realUnzip = FindOnPath("unzip").value_or("");  // before PATH is the tools'
    const std::string installFolder = sandbox.Path("My Apps") + "/";
    const std::string bundle = installFolder + "TalvenLauncher.app";
    const std::string archive = sandbox.Path("tmp/TALVEN.zip");
    const std::string tools = sandbox.Path("tools");
    const std::string openRecord = sandbox.Path("open-record");
    const EnvironmentVariable path{"PATH", tools};
    const EnvironmentVariable home{"HOME", sandbox.Path("home")};
    const EnvironmentVariable stateHome{"XDG_STATE_HOME", sandbox.Path("state")};
    const EnvironmentVariable record{"TALVEN_RECORD", openRecord};
    Installation installation;
};

// The staged bundle's Info.plist, or nullopt when nothing is staged there.
std::optional<std::string> StagedInfo(const Installation& installation) {
    const std::string info = UnpackedFolder(installation.staging) + "/TalvenLauncher.app/Contents/Info.plist";
    if (installation.staging.empty() || !fs::exists(info)) return std::nullopt;
    return ReadFile(info);
}

// Each step in turn, from the old bundle in place to the new one opened: what holds after
// it, the install folder unchanged by the steps that only check or wait, the installed
// bundle untouched until the swap, the old one gone only after it.
TEST_F(StepsTest, EachStepChangesOnlyWhatItsNameSays) {
    Begin();
    const std::map<std::string, std::string> oldBundle = Snapshot(bundle);
    std::map<std::string, std::string> beforeStep;
    const auto unchanged = [&] { EXPECT_EQ(Snapshot(installFolder), beforeStep); };
    const auto oldBundleInPlace = [&] { EXPECT_EQ(Snapshot(bundle), oldBundle); };
    const std::map<InstallStep, std::function<void()>> after = {
        {CheckWhatIsNeeded, [&] { EXPECT_EQ(installation.unzip, tools + "/unzip"); unchanged(); }},
        {RecoverInstallFolder, unchanged},
        {CheckArchive, [&] { EXPECT_GT(installation.unpackLimit, fs::file_size(archive)); unchanged(); }},
        {MakeStaging,
         [&] {
             EXPECT_EQ(StagingFolders(installFolder), std::vector<std::string>{fs::path(installation.staging).filename().string()});
             EXPECT_TRUE(fs::is_empty(UnpackedFolder(installation.staging)));
             EXPECT_GE(installation.staged, 0);
             EXPECT_GE(installation.stagingMark, 0);
             EXPECT_EQ(NotedInstallation(), installFolder);
             oldBundleInPlace();
         }},
        {Unpack,
         [&] {
             EXPECT_EQ(StagedInfo(installation), LauncherInfoPlist("new"));
             EXPECT_EQ(installation.archive, -1) << "the archive is closed once unpacked";
             EXPECT_TRUE(fs::exists(archive)) << "and stays";
             oldBundleInPlace();
         }},
        {CheckStagedBundle, unchanged},
        {StopIfAskedToEnd, unchanged},
        {FlushStagedBundle, unchanged},
        {SwapIn,
         [&] {
             EXPECT_EQ(installation.swap, SwapOutcome::Swapped);
             EXPECT_EQ(ReadFile(bundle + "/Contents/Info.plist"), LauncherInfoPlist("new"));
             EXPECT_EQ(ReadInstallationNote().version, 2.5);
             EXPECT_TRUE(ReadInstallationNote().stagedBundle.has_value());
             // The old bundle waits in the staging folder: exchanged into the unpacked
             // folder, or renamed aside beside it.
             const std::string exchanged = UnpackedFolder(installation.staging) + "/TalvenLauncher.app";
             const std::string aside = installation.staging + "/TalvenLauncher.app";
             EXPECT_EQ(Snapshot(fs::exists(exchanged) ? exchanged : aside), oldBundle);
         }},
        {FlushTheSwap,
         [&] {
             EXPECT_TRUE(installation.swapFlushed);
             EXPECT_EQ(VersionInstalledBefore(installFolder), 2.5);
             EXPECT_EQ(installation.swapFolders.installFolder, -1);
             EXPECT_EQ(installation.swapFolders.unpacked, -1);
             EXPECT_EQ(StagingFolders(installFolder).size(), 1u);
         }},
        {RemoveOldBundle,
         [&] {
             EXPECT_EQ(StagingFolders(installFolder), std::vector<std::string>{});
             EXPECT_EQ(NotedInstallation(), "");
             EXPECT_EQ(ReadFile(bundle + "/Contents/Info.plist"), LauncherInfoPlist("new"));
         }},
        {ShowInstalledAndPause, [&] { unchanged(); EXPECT_FALSE(fs::exists(openRecord)); }},
        {OpenLauncher,
         [&] { EXPECT_EQ(RecordValues(AwaitRecord(openRecord), "arg"), std::vector<std::string>{bundle}); }},
    };
    for (const InstallStep step : InstallationSteps) {
        const char* name = StepNames.at(step);
        SCOPED_TRACE(name);
        beforeStep = Snapshot(installFolder);
        ASSERT_EQ(step(&installation), InstallOutcome::Done);
        after.at(step)();
    }
}

struct FailureRow {
    const char* name;
    std::function<void(StepsTest&)> prepare;  // before the archive is checked
    const char* step;                         // the step that meets the failure
    InstallOutcome outcome;
    std::function<void(StepsTest&)> afterCheck = {};  // between the archive's check and its opening
};

// A failure is the outcome of the step that met it: the steps before it were done, the
// installed bundle is as it was, and a staging folder exists only once one was made, for
// the installation's end to remove.
TEST_F(StepsTest, AFailureIsTheOutcomeOfTheStepThatMetIt) {
    const std::vector<FailureRow> rows = {
        {"another file renamed over the archive after its check", [](StepsTest&) {}, "check what is needed",
         InstallOutcome::ArchiveChanged,
         [](StepsTest& test) {
             WriteFile(test.sandbox.Path("tmp/other.zip"), ZipArchive(LauncherEntries("other")), 0600);
             fs::rename(test.sandbox.Path("tmp/other.zip"), test.archive);
         }},
        {"no unzip on PATH", [](StepsTest& test) { fs::remove(test.tools + "/unzip"); }, "check what is needed",
         InstallOutcome::UnpackerMissing},
        {"install folder missing", [](StepsTest& test) { installer.installFolder = test.sandbox.Path("missing/Apps/"); },
         "check what is needed", InstallOutcome::FolderUnusable},
        {"install folder relative", [](StepsTest&) { installer.installFolder = "My Apps/"; }, "check what is needed",
         InstallOutcome::FolderUnusable},
        {"random bytes of an archive", [](StepsTest& test) { WriteFile(test.archive, std::string(20000, 'r'), 0600); },
         "check the archive", InstallOutcome::UnpackFailed},
        {"a directory stating more than the archive may unpack to",
         [](StepsTest& test) {
             test.WriteArchive(NewBundleWith({{"TalvenLauncher.app/Contents/Resources/huge.bin", "small", S_IFREG | 0644,
                                               0xF0000000u}}));
         },
         "check the archive", InstallOutcome::OverLimit},
        {"an entry failing its checksum",
         [](StepsTest& test) {
             test.WriteArchive(
                 NewBundleWith({{"TalvenLauncher.app/Contents/Resources/bad.txt", "bad", S_IFREG | 0644, std::nullopt, true}}));
         },
         "unpack", InstallOutcome::UnpackFailed},
        {"an archive without the bundle", [](StepsTest& test) { test.WriteArchive({{"README.txt", "no bundle here"}}); },
         "check the staged bundle", InstallOutcome::BundleIncomplete},
        {"Contents a link to the installed bundle's",
         [](StepsTest& test) {
             test.WriteArchive({{"TalvenLauncher.app/", "", S_IFDIR | 0755},
                                {"TalvenLauncher.app/Contents", test.bundle + "/Contents", S_IFLNK | 0777}});
         },
         "check the staged bundle", InstallOutcome::BundleIncomplete},
    };
    const std::map<std::string, std::string> oldBundle = Snapshot(bundle);
    for (const FailureRow& row : rows) {
        SCOPED_TRACE(row.name);
        MakeScene();
        row.prepare(*this);
        Begin(row.afterCheck);
        std::string failedAt;
        InstallOutcome outcome = InstallOutcome::Done;
        bool stagingMade = false;
        for (const InstallStep step : InstallationSteps) {
            outcome = step(&installation);
            stagingMade = stagingMade || step == MakeStaging;
            if (outcome != InstallOutcome::Done) {
                failedAt = StepNames.at(step);
                break;
            }
        }
        EXPECT_EQ(failedAt, row.step);
        EXPECT_EQ(outcome, row.outcome);
        EXPECT_EQ(Snapshot(bundle), oldBundle);
        EXPECT_FALSE(fs::exists(openRecord));
        EXPECT_EQ(StagingFolders(installFolder).size(), stagingMade ? 1u : 0u);
        EXPECT_EQ(installation.staging.empty(), !stagingMade);
        if (stagingMade) {
            EXPECT_TRUE(RemoveStagingFolder(installation.staging, installation.stagingMark));
        }
        Release();
    }
}

struct EndRow {
    InstallOutcome outcome;
    const char* text;  // a part of the error box's text; nullptr: no box
};

// The one end of an installation, for each outcome, in a child of the test process (it
// ends its process): the run ends with status 0; a failure is told in one error box, its
// staging folder removed unless it holds the only copy of the old bundle, and the archive
// deleted unless it may still be sound (no space, a failed flush, a swap the system
// refused); a run asked to end before the swap removes the staging folder and keeps the
// archive, with no box.
TEST_F(StepsTest, TheEndOfAnInstallationIsWhatItsOutcomeSays) {
    GTEST_FLAG_SET(death_test_style, "fast");
    const std::vector<EndRow> rows = {
        {InstallOutcome::ArchiveChanged, "바뀌어"},
        {InstallOutcome::UnpackerMissing, "unzip"},
        {InstallOutcome::FolderUnusable, "설치 폴더에 쓸 수 없어"},
        {InstallOutcome::FolderForAdministrators, "관리자 계정으로"},
        {InstallOutcome::UnpackerNotStarted, "시작할 수 없어"},
        {InstallOutcome::NoSpace, "설치 공간이 부족합니다"},
        {InstallOutcome::UnpackFailed, "손상"},
        {InstallOutcome::EncryptedEntry, "손상"},
        {InstallOutcome::OverLimit, "손상"},
        {InstallOutcome::BundleIncomplete, "런처가 온전히"},
        {InstallOutcome::SignatureRefused, "서명"},
        {InstallOutcome::FlushFailed, "디스크에 기록하지 못했습니다"},
        {InstallOutcome::SwapFailed, "바꾸지 못했습니다"},
        {InstallOutcome::SwapRefused, "앱 관리"},
        {InstallOutcome::OldBundleAside, "다음 실행 때"},
        {InstallOutcome::AskedToEnd, nullptr},
    };
    const std::map<std::string, std::string> oldBundle = Snapshot(bundle);
    for (const EndRow& row : rows) {
        SCOPED_TRACE(row.text != nullptr ? row.text : "asked to end");
        MakeScene();
        Begin();
        for (const InstallStep step : {CheckWhatIsNeeded, RecoverInstallFolder, CheckArchive, MakeStaging}) {
            ASSERT_EQ(step(&installation), InstallOutcome::Done);
        }
        const std::string alertBefore = LastAlert();
        EXPECT_EXIT(EndInstallation(installation, row.outcome), ::testing::ExitedWithCode(0), "");
        const bool archiveMayBeSound = row.outcome == InstallOutcome::NoSpace || row.outcome == InstallOutcome::FlushFailed ||
                                       row.outcome == InstallOutcome::SwapRefused || row.outcome == InstallOutcome::AskedToEnd;
        EXPECT_EQ(fs::exists(archive), archiveMayBeSound);
        EXPECT_EQ(StagingFolders(installFolder).size(), row.outcome == InstallOutcome::OldBundleAside ? 1u : 0u);
        EXPECT_EQ(NotedInstallation(), row.outcome == InstallOutcome::OldBundleAside ? installFolder : "");
        EXPECT_EQ(Snapshot(bundle), oldBundle);
        const std::string alert = LastAlert();
        if (row.text == nullptr) {
            EXPECT_EQ(alert, alertBefore) << "no error box";
        } else {
            EXPECT_NE(alert, alertBefore) << "one error box";
            EXPECT_NE(alert.find("\"오류\""), std::string::npos) << alert;
            EXPECT_NE(alert.find(row.text), std::string::npos) << alert;
        }
        Release();
    }
}

}  // namespace
