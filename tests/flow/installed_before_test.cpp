// No rollback: a build below the one this user's installer installed in a folder is never
// installed there again, whatever the launch parameters say, even when the service serves
// its old build log, validly signed. Real runs against the local service, which signs
// what it serves with the development key.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>

#include "core/settings.h"
#include "program_fixture.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> consentScript = {"wait window", "wait control", "wait window", "wait window"};
constexpr char UpToDateAlert[] = "alert stop-icon \"오류\" \"이미 최신 버전입니다.\" buttons=OK";

class InstalledBeforeTest : public ProgramTest {
protected:
    static void SetUpTestSuite() {
        ProgramTest::SetUpTestSuite();
        // One length of version text: every build's archive has one size.
        for (const char* version : {"1", "2", "3", "4"}) {
            archives[version] = MakeArchive(std::string("Client") + version, std::string(version) + "\n");
        }
    }

    void SetUp() override {
        ProgramTest::SetUp();
        folder = DefaultInstallFolder;
    }

    // Serves the signed build log of version (its archive's launcher says version).
    void Serve(const std::string& version) {
        ServeBuild(std::stoi(version), "\"" + version + "\"", archives[version], "Client" + version + ".zip");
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

    static bool Installed(const ProgramRun& run, const std::string& version) {
        return HasOperation(run, "set-text c4 \"TALVEN " + version + " 설치 완료\"");
    }

    static std::map<std::string, std::string> archives;
    std::string folder;
};

std::map<std::string, std::string> InstalledBeforeTest::archives;

// What a run does after build 3 was installed into the default folder by a run without
// launch parameters, and the service then serves another build.
TEST_F(InstalledBeforeTest, NoBuildBelowTheOneInstalledBefore) {
    struct Case {
        const char* name;
        std::string served;
        std::vector<std::string> parameters;  // besides the folder; empty: none at all
        bool launcherRemoved;                 // the player removed the launcher before the run
        std::string decision;                 // the run log's decision after "latest N: "
        std::string installed;                // the version installed, or empty when none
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
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        fs::remove_all(homeFolder);
        fs::create_directories(homeFolder);
        fs::remove_all(folder);
        fs::create_directories(folder);
        fs::remove(archivePath);
        fs::remove(archivePath + ".build");
        const ProgramRun first = RunWith("3", {});
        ASSERT_TRUE(Installed(first, "3"));
        EXPECT_EQ(LogLine("installation: version"), "installation: version 3 remembered as installed in this folder");
        fs::remove(archivePath);  // each run downloads what it installs
        fs::remove(archivePath + ".build");
        if (row.launcherRemoved) fs::remove_all(folder + "TalvenLauncher.app");

        std::vector<std::string> parameters = row.parameters;
        if (!parameters.empty()) parameters.push_back(folder);
        const ProgramRun run = RunWith(row.served, parameters);
        const std::string installedParameter = parameters.empty() ? "0" : parameters[0];
        EXPECT_EQ(LogLine("decision:"),
                  "decision: installed " + installedParameter + ", latest " + row.served + ": " + row.decision);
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
