// Installations onto a file system that loses power (power_cut_fs): the run killed after
// each step, the power cut, the program run again. Only what was flushed survives a cut,
// so what the next run finds shows whether the program flushed what it had to, in order.
// Also the flushes that fail: a staged bundle the disk would not take is never swapped in.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/fault_points.h"
#include "core/settings.h"
#include "folder_snapshot.h"
#include "power_cut_volume.h"
#include "platform/system/user_places.h"
#include "program_fixture.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> consentScript = {"wait window", "wait control", "wait window", "wait window"};
const std::string notWritten =
    "alert stop-icon \"오류\" \"설치 파일을 디스크에 기록하지 못했습니다. 설치된 클라이언트는 그대로입니다.\" buttons=OK";

// The steps of an installation after which a run is killed and the power cut.
struct CutStep {
    FaultStep step;
    bool twoRenames;  // the swap by two renames instead of the exchange
};
const std::vector<CutStep> cutSteps = {
    {FaultStep::StagingMade, false},        {FaultStep::Unpacking, false},   {FaultStep::Unpacked, false},
    {FaultStep::Checked, false},            {FaultStep::Flushing, false},    {FaultStep::Flushed, false},
    {FaultStep::Exchanged, false},          {FaultStep::Aside, true},        {FaultStep::In, true},
    {FaultStep::OtherEntriesPlaced, false}, {FaultStep::SwapFlushed, false}, {FaultStep::SwapFlushed, true},
    {FaultStep::OldBundleRemoved, false},
};

// How the program is run again after the cut.
struct Again {
    const char* name;
    std::vector<std::string> script;
    bool withLaunchParameters;
};
const Again sameParameters = {"the same launch parameters", consentScript, true};
const Again noParameters = {"no launch parameters", {"wait window", "wait close"}, false};

class PowerCutTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        ServeRelease("\"1.6\"");
        live = sandbox + "/power/live";
        mountPoint = sandbox + "/power/volume";
        folder = mountPoint + "/Apps/";
        bundle = folder + "TalvenLauncher.app";
        newBundle = SampleBundle();
    }
    void TearDown() override {
        volume.Unmount();
        ProgramTest::TearDown();
    }

    // A fresh volume holding the old launcher and the user's state folder, as an earlier
    // run left them (or, for a player whose installer never ran, the home folder alone),
    // all of it flushed; the program's home on it. Empty when mounted, else why not.
    std::string MountFreshVolume(const std::string& failFlush = "", bool stateFolder = true) {
        volume.Unmount();
        fs::remove_all(sandbox + "/power");
        PlaceOldBundle(live + "/Apps/");
        fs::create_directories(stateFolder ? StateFolderBelow(live + "/home") : live + "/home");
        // As the program makes its state folder: the user's, mode 0700.
        if (stateFolder) fs::permissions(StateFolderBelow(live + "/home"), fs::perms::owner_all, fs::perm_options::replace);
        homeFolder = mountPoint + "/home";
        const std::string why = volume.Mount(live, mountPoint, failFlush);
        if (why.empty()) oldBundle = Snapshot(bundle);
        return why;
    }

    // A check of what a run after the cut left; empty when it holds, else what is wrong.
    struct Check {
        const char* name;
        std::function<std::string()> judge;
    };
    std::vector<Check> Checks() {
        return {
            {"the launcher is the old one or the new one, byte for byte",
             [this] {
                 const std::map<std::string, std::string> now = Snapshot(bundle);
                 if (now == oldBundle || now == newBundle) return std::string();
                 return now.empty() ? std::string("no launcher") : "a launcher of " + std::to_string(now.size()) + " entries, neither";
             }},
            {"the version remembered as installed is never ahead of the launcher in place",
             [this] {
                 const std::string memory = ReadTextFile(StateFilePath(StateFolder(), InstalledVersionsName));
                 const bool newRemembered = memory.find("\nversion 3:1.6\n") != std::string::npos;
                 if (!newRemembered || Snapshot(bundle) == newBundle) return std::string();
                 return std::string("1.6 remembered, another launcher in place");
             }},
            {"nothing staged is left",
             [this] {
                 const size_t left = StagingFolders(folder).size() + StagingFolders(DefaultInstallFolder).size();
                 return left == 0 ? std::string() : std::to_string(left) + " staging folders";
             }},
        };
    }

    // Kills an installation after each step, cuts the power, runs the program again each
    // way, and judges what it left; environment goes to the killed runs. The rows that
    // failed a check, one line each.
    std::vector<std::string> CutAfterEveryStep(const std::vector<Again>& agains,
                                               const std::vector<std::string>& killedEnvironment = {}) {
        std::vector<std::string> failures;
        for (const CutStep& row : cutSteps) {
            for (const Again& again : agains) {
                const std::string trace = std::string("killed after ") + FaultStepName(row.step) +
                                          (row.twoRenames ? " (two renames)" : "") +
                                          ", power cut, run again with " + again.name;
                SCOPED_TRACE(trace);
                const std::string why = MountFreshVolume();
                if (!why.empty()) return {"no volume: " + why};
                environment = killedEnvironment;
                environment.push_back(FaultSetting("TALVEN_FAULT_KILL", {row.step}));
                if (row.twoRenames) environment.push_back("TALVEN_TWO_RENAME_SWAP=1");
                const ProgramRun killed = Run(consentScript, {"1.5", folder});
                EXPECT_EQ(killed.exitStatus, -1) << "the run was to be killed";
                const std::string cut = volume.CutThePower();
                if (!cut.empty()) return {trace + ": " + cut};
                environment.clear();
                const ProgramRun next =
                    Run(again.script, again.withLaunchParameters ? std::vector<std::string>{"1.5", folder}
                                                                 : std::vector<std::string>{});
                EXPECT_EQ(next.exitStatus, 0);
                for (const Check& check : Checks()) {
                    const std::string wrong = check.judge();
                    if (!wrong.empty()) failures.push_back(trace + ": " + check.name + ": " + wrong);
                }
            }
        }
        return failures;
    }

    PowerCutVolume volume;
    std::string live;        // the volume's live tree
    std::string mountPoint;
    std::string folder;      // the install folder, on the volume
    std::string bundle;
    std::map<std::string, std::string> oldBundle;
    std::map<std::string, std::string> newBundle;
};

// Whatever step the power is cut after, the next run finds the old launcher or the new
// one, never a mix or none, and leaves nothing staged, whether it installs (the same
// launch parameters) or only recovers (none).
TEST_F(PowerCutTest, LauncherSurvivesAPowerCutAfterAnyStep) {
    if (const std::string why = MountFreshVolume(); !why.empty()) GTEST_SKIP() << why;
    EXPECT_EQ(CutAfterEveryStep({sameParameters, noParameters}), std::vector<std::string>{});
}

// The table can fail: without the flush of the staged bundle, the swap's flush makes the
// new bundle's name durable before its content, and a cut after it leaves a launcher that
// is neither the old one nor the new one.
TEST_F(PowerCutTest, WithoutTheStagedBundlesFlushACutLosesTheLauncher) {
    if (const std::string why = MountFreshVolume(); !why.empty()) GTEST_SKIP() << why;
    const std::vector<std::string> failures =
        CutAfterEveryStep({noParameters}, {FaultSetting("TALVEN_FAULT_NO_FLUSH", {FaultStep::Flushing})});
    EXPECT_FALSE(failures.empty()) << "no cut lost the launcher without the staged bundle's flush";
    for (const std::string& failure : failures) std::printf("as expected without the flush: %s\n", failure.c_str());
}

struct FailedFlushCase {
    const char* name;
    std::string failFlush;                // what the file system fails to flush
    std::vector<std::string> environment;
};

// A staged bundle that the disk would not take is never swapped in: the installed launcher
// stays byte for byte, the staging folder goes, the archive (not at fault) stays, and the
// player is told; and a cut after it changes none of that.
TEST_F(PowerCutTest, StagedBundleThatCannotBeFlushedIsNeverSwappedIn) {
    const std::vector<FailedFlushCase> cases = {
        {"the file system fails the staged files' flush", "/unpacked/", {}},
        {"the flush made to fail by the test build", "", {FaultSetting("TALVEN_FAULT_FAIL", {FaultStep::Flushing})}},
    };
    for (const FailedFlushCase& row : cases) {
        SCOPED_TRACE(row.name);
        if (const std::string why = MountFreshVolume(row.failFlush); !why.empty()) GTEST_SKIP() << why;
        environment = row.environment;
        const ProgramRun run = Run(consentScript, {"1.5", folder});
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(OperationsStartingWith(run, "alert stop"), std::vector<std::string>{notWritten});
        EXPECT_FALSE(HasOperation(run, "set-text c4 \"TALVEN 1.6 설치 완료\""));
        EXPECT_FALSE(fs::exists(sandbox + "/run/open-arguments")) << "open was started";
        EXPECT_EQ(Snapshot(bundle), oldBundle);
        EXPECT_EQ(StagingFolders(folder), std::vector<std::string>{});
        EXPECT_EQ(ReadTextFile(archivePath), ReadTextFile(sampleArchive)) << "the archive was not kept";
        const std::string log = ReadTextFile(RunLogPath());
        EXPECT_NE(log.find("installation: failed, staged bundle not flushed"), std::string::npos) << log;
        ASSERT_EQ(volume.CutThePower(), "");
        EXPECT_EQ(Snapshot(bundle), oldBundle);
    }
}

// A player's first run makes the state folder too: the version it remembers, and with
// it the refusal of older builds, survives a power cut after the run, folders and all.
TEST_F(PowerCutTest, VersionRememberedOnTheFirstRunSurvivesAPowerCut) {
    if (const std::string why = MountFreshVolume("", false); !why.empty()) GTEST_SKIP() << why;
    ASSERT_EQ(Run(consentScript, {"1.5", folder}).exitStatus, 0);
    ASSERT_EQ(Snapshot(bundle), newBundle);
    ASSERT_EQ(volume.CutThePower(), "");
    EXPECT_EQ(Snapshot(bundle), newBundle);
    const std::string memory = ReadTextFile(StateFilePath(StateFolder(), InstalledVersionsName));
    EXPECT_NE(memory.find("\nversion 3:1.6\n"), std::string::npos) << "remembered after the cut: " << memory;
}

// When the swap's flush fails, the new launcher is in place and opened, but the old one
// stays in its marked staging folder; the next run removes it, the new launcher kept.
TEST_F(PowerCutTest, OldBundleStaysUntilTheSwapIsFlushed) {
    if (const std::string why = MountFreshVolume(); !why.empty()) GTEST_SKIP() << why;
    environment = {FaultSetting("TALVEN_FAULT_FAIL", {FaultStep::SwapFlush})};
    const ProgramRun run = Run(consentScript, {"1.5", folder});
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_EQ(OperationsStartingWith(run, "alert"), std::vector<std::string>{});
    EXPECT_EQ(Snapshot(bundle), newBundle);
    const std::vector<std::string> staging = StagingFolders(folder);
    ASSERT_EQ(staging.size(), 1u);
    EXPECT_EQ(Snapshot(folder + staging[0] + "/unpacked/TalvenLauncher.app"), oldBundle);
    EXPECT_NE(ReadTextFile(RunLogPath()).find("installation: the swap could not be flushed"), std::string::npos);

    environment.clear();
    EXPECT_EQ(Run(noParameters.script).exitStatus, 0);
    EXPECT_EQ(Snapshot(bundle), newBundle);
    EXPECT_EQ(StagingFolders(folder), std::vector<std::string>{});
}

}  // namespace
