// No rollback: a build below the one this user's installer installed in a folder is never
// installed there again, whatever the launch parameters say, even when the service serves
// its old build log, validly signed. Real runs against the local service, which signs
// what it serves with the development key.
#include <gtest/gtest.h>
#include <sys/types.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "core/settings.h"
#include "program_fixture.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> consentScript = {"wait window", "wait control", "wait window", "wait window"};
constexpr char UpToDateAlert[] = "alert stop-icon \"오류\" \"이미 최신 버전입니다.\" buttons=OK";

// What the state folder is like for the run after the first.
enum class StateCondition {
    Usable,
    LocalNotWritable,   // the player not root, his ~/.local not writable: no state folder can be made
    StateHomeAnothers,  // XDG_STATE_HOME a folder another user made, writable by all, its memory gone
};

constexpr uid_t Player = 65534;   // the player who is not root
constexpr uid_t Another = 54321;  // the user who made the shared state home

class InstalledBeforeTest : public ProgramTest {
protected:
    static void SetUpTestSuite() {
        ProgramTest::SetUpTestSuite();
        for (const char* version : {"1", "2", "3", "4", "2.5", "0x10", "3abc", " 3"}) {
            archives[version] = MakeArchive(ArchiveName(version), std::string(version) + "\n");
        }
    }

    void SetUp() override {
        ProgramTest::SetUp();
        folder = DefaultInstallFolder;
    }

    // The name of version's archive: "Client" and its text, each character but letters
    // and digits as "_".
    static std::string ArchiveName(std::string version) {
        for (char& c : version) {
            if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
        }
        return "Client" + version;
    }

    // Serves the signed build log of version (its archive's launcher says version).
    void Serve(const std::string& version) {
        ServeBuild(1, "\"" + version + "\"", archives[version], ArchiveName(version) + ".zip");
        ClearRequestLog();
    }

    // Serves version and runs with these launch parameters.
    ProgramRun RunWith(const std::string& version, const std::vector<std::string>& parameters) {
        Serve(version);
        fs::remove(RunLogPath());
        return Run(consentScript, parameters);
    }

    // The version the launcher in folder says it is, or empty when there is none.
    std::string LauncherIn(const std::string& in) const {
        const std::string text = ReadTextFile(in + "TalvenLauncher.app/Contents/version.txt");
        return text.empty() ? text : text.substr(0, text.size() - 1);
    }

    // The run log's line that begins with prefix, or empty.
    std::string LogLine(const std::string& prefix) const {
        for (const std::string& line : RunLogLines(RunLogPath())) {
            if (line.starts_with(prefix)) return line;
        }
        return {};
    }

    // A player whose installer never ran: an empty home and install folder, no archive.
    void StartAfresh() {
        fs::remove_all(homeFolder);
        fs::create_directories(homeFolder);
        fs::remove_all(folder);
        fs::create_directories(folder);
        RemoveArchive();
    }

    // No archive in the temporary folder: each run downloads what it installs.
    void RemoveArchive() const {
        fs::remove(archivePath);
        fs::remove(archivePath + ".build");
    }

    // Makes the state folder unfit for the next run as condition says; what the run is to
    // say of it on standard error after "state folder ", or empty.
    std::string MakeStateUnfit(StateCondition condition) {
        const auto give = [](const std::string& path, uid_t user) {
            EXPECT_EQ(std::system(("chown -R " + std::to_string(user) + ":" + std::to_string(user) + " '" + path + "'").c_str()), 0);
        };
        if (condition == StateCondition::LocalNotWritable) {
            // The player owns his home, the install and temporary folders; the transcript's folder is open to him.
            // The folder that would hold the state home, there but not writable.
            const fs::path stateHome = fs::path(StateFolder()).parent_path().parent_path();
            const fs::path above = stateHome.parent_path();
            fs::remove_all(above);
            fs::create_directories(above);
            for (const std::string& path : {homeFolder, folder, std::string(TempFolder)}) give(path, Player);
            fs::permissions(above, fs::perms::owner_read | fs::perms::owner_exec |
                                                        fs::perms::group_read | fs::perms::group_exec |
                                                        fs::perms::others_read | fs::perms::others_exec);
            fs::permissions(sandbox + "/run", fs::perms::all);
            wrapper = {"/usr/bin/setpriv", "--reuid=" + std::to_string(Player), "--regid=" + std::to_string(Player),
                       "--clear-groups"};
            return StateFolder() + " not used, going on without it: " + stateHome.string() +
                   " cannot be opened or made: Permission denied";
        }
        if (condition == StateCondition::StateHomeAnothers) {
            const std::string shared = sandbox + "/run/shared-state";
            fs::remove_all(shared);
            fs::create_directories(shared + "/talven");
            give(shared, Another);
            fs::permissions(shared, fs::perms::all);
            fs::permissions(shared + "/talven", fs::perms::all);
            environment = {"XDG_STATE_HOME=" + shared};
            return shared + "/talven/ not used, going on without it: " + shared + " belongs to another user";
        }
        return {};
    }

    static bool Installed(const ProgramRun& run, const std::string& version) {
        return HasOperation(run, "set-text c4 \"TALVEN " + version + " 설치 완료\"");
    }

    static std::map<std::string, std::string> archives;
    std::string folder;
};

std::map<std::string, std::string> InstalledBeforeTest::archives;

// What a run does after build 3 was installed into the default folder by a run without
// launch parameters, and the service then serves another build. Without a state folder
// fit to use, the launcher in place still says it is build 3, and the run says on
// standard error why it goes without the folder.
TEST_F(InstalledBeforeTest, NoBuildBelowTheOneInstalledBefore) {
    struct Case {
        const char* name;
        std::string served;
        std::vector<std::string> parameters;  // besides the folder; empty: none at all
        bool launcherRemoved;                 // the player removed the launcher before the run
        std::string decision;                 // the run log's decision after "latest N: "; empty: no log
        std::string installed;                // the version installed, or empty when none
        StateCondition state = StateCondition::Usable;
    };
    const std::vector<Case> cases = {
        {"an older build, no launch parameters", "1", {}, false, "older than installed before, 3", ""},
        {"an older build, launch parameters older still", "1", {"0.5"}, false, "older than installed before, 3", ""},
        {"an older build, the launcher gone", "2", {}, true, "older than installed before, 3", ""},
        {"the same build, no launch parameters", "3", {}, false,
         "up to date, installed before and its launcher in place", ""},
        {"the same build, launch parameters of that build", "3", {"3"}, false, "up to date", ""},
        {"the same build, the launcher gone", "3", {}, true, "download, no archive", "3"},
        {"the same build, launch parameters of an older one", "3", {"2"}, false, "download, no archive", "3"},
        {"a newer build, no launch parameters", "4", {}, false, "download, no archive", "4"},
#ifndef __APPLE__
        {"an older build, ~/.local not writable", "2", {}, false, "", "", StateCondition::LocalNotWritable},
        {"an older build, the state home another user's", "2", {}, false, "", "", StateCondition::StateHomeAnothers},
        {"a newer build, the state home another user's", "4", {}, false, "", "4", StateCondition::StateHomeAnothers},
#endif
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.state == StateCondition::LocalNotWritable && geteuid() != 0) continue;  // root acts as the player
        wrapper.clear();
        environment.clear();
        fs::permissions(sandbox + "/run", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                              fs::perms::others_read | fs::perms::others_exec);
        ASSERT_EQ(std::system(("chown -R 0:0 '" + std::string(TempFolder) + "'").c_str()), 0);
        StartAfresh();
        const ProgramRun first = RunWith("3", {});
        ASSERT_TRUE(Installed(first, "3"));
        EXPECT_EQ(LogLine("installation: version"), "installation: version 3 remembered as installed in this folder");
        RemoveArchive();
        if (row.launcherRemoved) fs::remove_all(folder + "TalvenLauncher.app");
        const std::string why = MakeStateUnfit(row.state);

        std::vector<std::string> parameters = row.parameters;
        if (!parameters.empty()) parameters.push_back(folder);
        const ProgramRun run = RunWith(row.served, parameters);
        const std::string installedParameter = parameters.empty() ? "0" : parameters[0];
        if (row.state == StateCondition::Usable) {
            EXPECT_EQ(LogLine("decision:"),
                      "decision: installed " + installedParameter + ", latest " + row.served + ": " + row.decision);
            EXPECT_EQ(run.errors, "");
        } else {
            EXPECT_NE(run.errors.find("TALVEN installer: state folder " + why), std::string::npos) << run.errors;
        }
        EXPECT_EQ(run.exitStatus, 0);
        if (row.installed.empty()) {
            EXPECT_EQ(OperationsStartingWith(run, "alert"),
                      (std::vector<std::string>{UpToDateAlert, "alert-dismissed"}));
            EXPECT_FALSE(Requested("/api/clients/")) << "nothing downloaded";
            EXPECT_EQ(LauncherIn(folder), row.launcherRemoved ? "" : "3");
        } else {
            EXPECT_TRUE(Installed(run, row.installed));
            EXPECT_EQ(LauncherIn(folder), row.installed);
        }
    }
}

// A build whose version text is no plain decimal installs as its number says, but is
// never remembered: "0x10", read as 16, would refuse every genuine release below it for
// ever. Nor does its launcher's own text count once it is in place.
TEST_F(InstalledBeforeTest, AVersionThatIsNoPlainDecimalIsNeverRemembered) {
    // Each text with the number the progress window shows for it.
    const std::vector<std::pair<std::string, std::string>> cases = {{"0x10", "16"}, {"3abc", "3"}, {" 3", "3"}};
    for (const auto& [version, shown] : cases) {
        SCOPED_TRACE("version \"" + version + "\"");
        StartAfresh();
        ASSERT_TRUE(Installed(RunWith("2", {}), "2"));
        RemoveArchive();
        ASSERT_TRUE(Installed(RunWith(version, {"2", folder}), shown));
        EXPECT_EQ(LogLine("installation: version"),
                  "installation: version \"" + version + "\" is no plain decimal, not remembered");
        EXPECT_EQ(LauncherIn(folder), version);
        RemoveArchive();

        // A genuine release above the one remembered, whatever the odd one read as.
        const ProgramRun run = RunWith("2.5", {"2", folder});
        EXPECT_EQ(LogLine("decision:"), "decision: installed 2, latest 2.5: download, no archive");
        EXPECT_TRUE(Installed(run, "2.5"));
        EXPECT_EQ(LauncherIn(folder), "2.5");
    }
}

// The memory follows the highest build installed, and each folder has its own.
TEST_F(InstalledBeforeTest, RememberedPerFolderAndRaisedByANewerBuild) {
    ASSERT_TRUE(Installed(RunWith("3", {}), "3"));
    ASSERT_TRUE(Installed(RunWith("4", {"3", folder}), "4"));
    EXPECT_EQ(LogLine("installation: version"), "installation: version 4 remembered as installed in this folder");

    // 3 is now older than what the folder had.
    ProgramRun run = RunWith("3", {"2", folder});
    EXPECT_EQ(LogLine("decision:"), "decision: installed 2, latest 3: older than installed before, 4");
    EXPECT_EQ(LauncherIn(folder), "4");

    // The same folder by another name (a link to it, a second slash) has the same memory.
    const std::string link = sandbox + "/run/Linked";
    fs::create_directory_symlink(folder, link);
    run = RunWith("3", {"2", link + "//"});
    EXPECT_EQ(LogLine("decision:"), "decision: installed 2, latest 3: older than installed before, 4");

    // Another folder remembers nothing yet.
    const std::string other = sandbox + "/Apps/";
    fs::remove_all(other);
    fs::create_directories(other);
    run = RunWith("2", {"1", other});
    EXPECT_TRUE(Installed(run, "2"));
    EXPECT_EQ(LauncherIn(other), "2");
    run = RunWith("1", {"0.5", other});
    EXPECT_EQ(LogLine("decision:"), "decision: installed 0.5, latest 1: older than installed before, 2");
    EXPECT_EQ(LauncherIn(folder), "4");
}

}  // namespace
