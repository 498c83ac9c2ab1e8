// The installation end to end: the runner executable (the installation with the scripted
// toolkit) in a sandbox, with the real unzip or a scripted stand-in and a fake "open",
// judged by the transcript, the sandbox's files, the recorded arguments and the exit status.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "install/process.h"
#include "sandbox.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;

struct Installation {
    std::string installFolder;               // ends with "/"
    std::string archive;
    std::string tools;                       // the only PATH entry
    bool inputOpen = false;                  // standard input an open pipe that never delivers
    std::vector<std::string> environment;    // further NAME=value
};

struct TranscriptEntry {
    double milliseconds;
    std::string operation;
    std::string arguments;
};

struct Outcome {
    int status = -1;  // exit status; -1 when the runner did not end by itself
    std::vector<TranscriptEntry> transcript;
    double startMilliseconds = 0;  // the runner's start on the monotonic clock
};

std::vector<TranscriptEntry> ParseTranscript(const std::string& text) {
    std::vector<TranscriptEntry> entries;
    for (const std::string& line : Lines(text)) {
        std::istringstream stream(line);
        TranscriptEntry entry;
        stream >> entry.milliseconds >> entry.operation;
        std::getline(stream, entry.arguments);
        entries.push_back(entry);
    }
    return entries;
}

// Runs the installation in its own process; gives it a minute before it counts as hung.
Outcome RunInstallation(const Sandbox& sandbox, const Installation& run) {
    const std::string transcript = sandbox.Path("transcript");
    const std::string output = sandbox.Path("runner-output");
    fs::remove(transcript);
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string text = *variable;
        if (text.rfind("PATH=", 0) != 0 && text.rfind("TALVEN_", 0) != 0) environment.push_back(text);
    }
    environment.push_back("PATH=" + run.tools);
    environment.push_back("TALVEN_TRANSCRIPT=" + transcript);
    environment.insert(environment.end(), run.environment.begin(), run.environment.end());
    std::vector<char*> envp;
    for (std::string& text : environment) envp.push_back(text.data());
    envp.push_back(nullptr);
    std::vector<std::string> arguments = {INSTALL_RUNNER, run.installFolder, "2.5", run.archive};
    std::vector<char*> argv;
    for (std::string& text : arguments) argv.push_back(text.data());
    argv.push_back(nullptr);

    int input[2];
    if (pipe(input) != 0) return {};
    const int outputFile = open(output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    const int nothing = open("/dev/null", O_RDONLY);
    const pid_t runner = fork();
    if (runner == 0) {
        dup2(run.inputOpen ? input[0] : nothing, STDIN_FILENO);
        dup2(outputFile, STDOUT_FILENO);
        execve(argv[0], argv.data(), envp.data());
        _exit(127);
    }
    close(input[0]);
    close(outputFile);
    close(nothing);
    Outcome outcome;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (waitpid(runner, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            ADD_FAILURE() << "the installation hung";
            kill(runner, SIGKILL);
            waitpid(runner, &status, 0);
            status = -1;
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    close(input[1]);
    if (status != -1 && WIFEXITED(status)) outcome.status = WEXITSTATUS(status);
    outcome.transcript = ParseTranscript(ReadFile(transcript));
    const std::vector<std::string> start = RecordValues(ReadFile(output), "start");
    if (!start.empty()) outcome.startMilliseconds = std::stod(start[0]);
    return outcome;
}

// The operations from the installing line on, one word each: "installing", "installed",
// "set-progress:VALUE", or the operation's name.
std::string InstallationShape(const std::vector<TranscriptEntry>& transcript) {
    std::string shape;
    bool started = false;
    for (const TranscriptEntry& entry : transcript) {
        std::string word = entry.operation;
        if (word == "set-text" && entry.arguments.find(" 설치 중..\"") != std::string::npos) {
            word = "installing";
            started = true;
        } else if (word == "set-text" && entry.arguments.find(" 설치 완료\"") != std::string::npos) {
            word = "installed";
        } else if (word == "set-progress") {
            word += ":" + entry.arguments.substr(entry.arguments.rfind(' ') + 1);
        }
        if (started) shape += (shape.empty() ? "" : " ") + word;
    }
    return shape;
}

// The shape of a run whose unpacker wrote lineCount lines.
std::string ExpectedShape(int lineCount) {
    std::string shape = "installing set-progress:100 poll";
    for (int i = 0; i < lineCount; ++i) shape += " poll";
    return shape + " installed poll release";
}

std::optional<TranscriptEntry> FindInstalled(const std::vector<TranscriptEntry>& transcript) {
    for (const TranscriptEntry& entry : transcript) {
        if (entry.operation == "set-text" && entry.arguments.find(" 설치 완료\"") != std::string::npos) return entry;
    }
    return std::nullopt;
}

// A sandbox with its install folder, its archive path and a folder of tools for PATH.
class InstallationTest : public ::testing::Test {
protected:
    explicit InstallationTest(bool withSpace = true)
        : sandbox_(withSpace), installFolder_(sandbox_.Path(withSpace ? "My Apps/" : "Applications/")) {
        MakeFolder(installFolder_);
        MakeFolder(tools_);
        MakeFolder(sandbox_.Path("tmp"));
        WriteFile(archive_, "an archive the scripted unzips never read", 0600);
    }

    // Puts the real unzip into the tools folder.
    void UseRealUnzip() {
        const std::optional<std::string> unzip = FindOnPath("unzip");
        ASSERT_TRUE(unzip.has_value()) << "unzip is not installed";
        fs::create_symlink(*unzip, tools_ + "/unzip");
    }

    // Puts a shell-script unzip into the tools folder: it records its folder and arguments,
    // then runs body.
    void UseScriptedUnzip(const std::string& body) {
        WriteFile(tools_ + "/unzip",
                  "#!/bin/sh\n{ printf 'cwd %s\\n' \"$(pwd -P)\"; for a in \"$@\"; do printf 'arg %s\\n' \"$a\"; done; } > '" +
                      unzipRecord_ + "'\n" + body + "\n",
                  0755);
    }

    void UseFakeOpen() { fs::create_symlink(FAKE_PROGRAM, tools_ + "/open"); }

    // Zips the files (path inside the archive -> content) into the archive.
    void MakeArchive(const std::map<std::string, std::string>& files) {
        const std::string staging = sandbox_.Path("staging");
        for (const auto& [name, content] : files) WriteFile(staging + "/" + name, content);
        fs::remove(archive_);
        const std::string command = "cd '" + staging + "' && zip -qr '" + archive_ + "' .";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    Outcome Install(bool inputOpen = false) {
        return RunInstallation(sandbox_, {installFolder_, archive_, tools_, inputOpen, {"TALVEN_RECORD=" + openRecord_}});
    }

    std::string InstallFolderWithoutSlash() const { return installFolder_.substr(0, installFolder_.size() - 1); }

    Sandbox sandbox_;
    const std::string installFolder_;
    const std::string bundle_ = installFolder_ + "TalvenLauncher.app";
    const std::string archive_ = sandbox_.Path("tmp/TALVEN.zip");
    const std::string tools_ = sandbox_.Path("tools");
    const std::string openRecord_ = sandbox_.Path("open-record");
    const std::string unzipRecord_ = sandbox_.Path("unzip-record");
};

TEST_F(InstallationTest, ReplacesTheBundleAndOpensTheLauncher) {
    UseRealUnzip();
    UseFakeOpen();
    MakeArchive({{"TalvenLauncher.app/Contents/Info.plist", "new plist"},
                 {"TalvenLauncher.app/Contents/MacOS/TalvenLauncher", "new program"}});
    const std::string outside = sandbox_.Path("outside");
    WriteFile(outside + "/keep.txt", "keep");
    WriteFile(bundle_ + "/Contents/Info.plist", "old plist");
    WriteFile(bundle_ + "/Contents/Resources/deep/old.txt", "old");
    fs::create_symlink(outside, bundle_ + "/Contents/Resources/deep/outside");

    const Outcome outcome = RunInstallation(
        sandbox_, {installFolder_, archive_, tools_, false, {"TALVEN_RECORD=" + openRecord_, "TALVEN_RECORD_DELAY=300"}});
    const bool openDoneAtExit = ReadFile(openRecord_).find("\ndone\n") != std::string::npos;

    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(ReadFile(bundle_ + "/Contents/Info.plist"), "new plist");
    EXPECT_EQ(ReadFile(bundle_ + "/Contents/MacOS/TalvenLauncher"), "new program");
    EXPECT_FALSE(fs::exists(fs::symlink_status(bundle_ + "/Contents/Resources")));
    EXPECT_EQ(ReadFile(outside + "/keep.txt"), "keep");
    EXPECT_TRUE(fs::is_regular_file(archive_)) << "the archive stays";

    // The unpacker's report is read line by line with a poll after each line.
    const std::string shape = InstallationShape(outcome.transcript);
    EXPECT_EQ(shape.rfind("installing set-progress:100 poll poll", 0), 0u) << shape;
    EXPECT_EQ(shape.substr(shape.find(" installed")), " installed poll release") << shape;

    // "open" gets the bundle path alone, runs in the install folder and outlives us.
    EXPECT_FALSE(openDoneAtExit);
    const std::string record = AwaitRecord(openRecord_);
    EXPECT_EQ(RecordValues(record, "arg"), std::vector<std::string>{bundle_});
    EXPECT_EQ(RecordValues(record, "cwd"), std::vector<std::string>{InstallFolderWithoutSlash()});
    EXPECT_NE(record.find("\ndone\n"), std::string::npos);

    // At least 1100 ms from the installed line to the start of "open". The transcript
    // counts from a moment before the runner's recorded start, so the gap is if anything
    // underestimated.
    const std::optional<TranscriptEntry> installed = FindInstalled(outcome.transcript);
    ASSERT_TRUE(installed.has_value());
    const std::vector<std::string> openStart = RecordValues(record, "start");
    ASSERT_EQ(openStart.size(), 1u);
    EXPECT_GE(std::stod(openStart[0]) - (outcome.startMilliseconds + installed->milliseconds), 1100.0);
}

// A file of the archive already lies in the destination: unzip would ask whether to
// replace it; the installation must not wait for an answer on its open standard input.
TEST_F(InstallationTest, ExistingFileDoesNotHoldTheInstallationUp) {
    UseRealUnzip();
    UseFakeOpen();
    MakeArchive({{"TalvenLauncher.app/Contents/Info.plist", "new plist"}, {"README.txt", "from the archive"}});
    WriteFile(installFolder_ + "README.txt", "already there");

    const Outcome outcome = Install(true);
    EXPECT_EQ(outcome.status, 0);
    EXPECT_TRUE(FindInstalled(outcome.transcript).has_value());
    EXPECT_EQ(ReadFile(bundle_ + "/Contents/Info.plist"), "new plist");
    EXPECT_EQ(ReadFile(installFolder_ + "README.txt"), "already there");
    EXPECT_EQ(RecordValues(AwaitRecord(openRecord_), "arg"), std::vector<std::string>{bundle_});
}

struct UnpackerCase {
    const char* name;
    std::string body;  // what the scripted unzip does after recording
    int lines;         // lines it writes
};

TEST_F(InstallationTest, PollsOncePerUnpackerLineWhateverItsEnd) {
    const std::vector<UnpackerCase> cases = {
        {"no output", "exit 0", 0},
        {"three lines", "printf 'Archive: x\\n  inflating: a\\n  inflating: b\\n'", 3},
        {"lines ending in CR LF", "printf 'one\\r\\ntwo\\r\\n'", 2},
        {"last line without line feed", "printf 'one\\ntwo'", 2},
        {"lines across pauses", "printf 'one\\n'; sleep 0.1; printf 'two\\n'; sleep 0.1; printf 'three\\n'", 3},
        {"failure status", "printf 'error: damaged archive\\n'; exit 9", 1},
        {"ended by a signal", "printf 'one\\n'; kill -9 $$", 1},
    };
    UseFakeOpen();
    WriteFile(archive_, "not read by the scripted unzip");
    // The scripted unzip may call sleep: give it the system's.
    fs::create_symlink(FindOnPath("sleep").value_or("/bin/sleep"), tools_ + "/sleep");
    for (const UnpackerCase& row : cases) {
        fs::remove(tools_ + "/unzip");
        fs::remove(openRecord_);
        UseScriptedUnzip(row.body);
        const Outcome outcome = Install();
        EXPECT_EQ(outcome.status, 0) << "row: " << row.name;
        EXPECT_EQ(InstallationShape(outcome.transcript), ExpectedShape(row.lines)) << "row: " << row.name;
        const std::string unzipRecord = ReadFile(unzipRecord_);
        EXPECT_EQ(RecordValues(unzipRecord, "arg"), (std::vector<std::string>{archive_, "-d", InstallFolderWithoutSlash()}))
            << "row: " << row.name;
        EXPECT_EQ(RecordValues(unzipRecord, "cwd"), std::vector<std::string>{InstallFolderWithoutSlash()})
            << "row: " << row.name;
        EXPECT_EQ(RecordValues(AwaitRecord(openRecord_), "arg"), std::vector<std::string>{bundle_}) << "row: " << row.name;
        EXPECT_TRUE(fs::is_regular_file(archive_)) << "row: " << row.name;
    }
}

TEST_F(InstallationTest, PlainFileNamedLikeTheBundleStays) {
    UseScriptedUnzip("exit 0");
    UseFakeOpen();
    WriteFile(bundle_, "a file, not a bundle");
    const Outcome outcome = Install();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(ReadFile(bundle_), "a file, not a bundle");
    EXPECT_EQ(InstallationShape(outcome.transcript), ExpectedShape(0));
    EXPECT_EQ(RecordValues(AwaitRecord(openRecord_), "arg"), std::vector<std::string>{bundle_});
}

TEST_F(InstallationTest, MissingUnpackerIsReportedAfterTheBundleIsGone) {
    UseFakeOpen();
    WriteFile(bundle_ + "/Contents/Info.plist", "old plist");
    const Outcome outcome = Install();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_FALSE(fs::exists(bundle_));
    const std::string shape = InstallationShape(outcome.transcript);
    EXPECT_EQ(shape, "installing set-progress:100 poll alert alert-dismissed release");
    std::string alert;
    for (const TranscriptEntry& entry : outcome.transcript) {
        if (entry.operation == "alert") alert = entry.arguments;
    }
    EXPECT_NE(alert.find("\"오류\""), std::string::npos) << alert;
    EXPECT_NE(alert.find("unzip"), std::string::npos) << alert;
    EXPECT_NE(alert.find("다시 설치"), std::string::npos) << alert;
    EXPECT_FALSE(fs::exists(openRecord_)) << "open must not be started";
}

TEST_F(InstallationTest, ArchiveOthersCanWriteIsNotUnpacked) {
    UseScriptedUnzip("printf 'one\\n'");
    UseFakeOpen();
    WriteFile(archive_, "an archive", 0666);
    const Outcome outcome = Install();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(InstallationShape(outcome.transcript), "installing set-progress:100 poll alert alert-dismissed release");
    EXPECT_FALSE(fs::exists(unzipRecord_)) << "unzip must not be started";
    EXPECT_FALSE(fs::exists(openRecord_)) << "open must not be started";
    EXPECT_EQ(ReadFile(archive_), "an archive");
}

TEST_F(InstallationTest, MissingOpenEndsNormally) {
    UseScriptedUnzip("printf 'one\\n'");
    const Outcome outcome = Install();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(InstallationShape(outcome.transcript), ExpectedShape(1));
}

// An install folder without spaces, like the product's default one.
class PlainFolderInstallationTest : public InstallationTest {
protected:
    PlainFolderInstallationTest() : InstallationTest(false) {}
};

TEST_F(PlainFolderInstallationTest, OpenGetsOneArgument) {
    ASSERT_EQ(installFolder_.find(' ', sandbox_.Path("").size()), std::string::npos);
    UseScriptedUnzip("exit 0");
    UseFakeOpen();
    EXPECT_EQ(Install().status, 0);
    EXPECT_EQ(RecordValues(ReadFile(unzipRecord_), "arg"),
              (std::vector<std::string>{archive_, "-d", InstallFolderWithoutSlash()}));
    EXPECT_EQ(RecordValues(AwaitRecord(openRecord_), "arg"), std::vector<std::string>{bundle_});
}

}  // namespace
