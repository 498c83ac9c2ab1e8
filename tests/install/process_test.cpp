// The process layer with real processes: the PATH lookup, children with captured output
// and their argument lists, their stopping and collection, the hand-off to a program.
#include "install/process.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/locks.h"
#include "process_table.h"
#include "sandbox.h"

namespace {

using Arguments = std::vector<std::string>;

// Sets PATH for one test and puts the old value back.
class PathFixture : public ::testing::Test {
protected:
    void SetUp() override {
        const char* path = std::getenv("PATH");
        if (path != nullptr) savedPath_ = path;
    }
    void TearDown() override {
        if (savedPath_) {
            setenv("PATH", savedPath_->c_str(), 1);
        } else {
            unsetenv("PATH");
        }
    }
    Sandbox sandbox_;

private:
    std::optional<std::string> savedPath_;
};

using FindOnPathTest = PathFixture;

TEST_F(FindOnPathTest, TakesTheFirstExecutableFile) {
    const std::string plain = sandbox_.Path("plain");    // tool not executable
    const std::string good = sandbox_.Path("good");      // tool executable
    const std::string folder = sandbox_.Path("folder");  // tool is a folder
    const std::string linked = sandbox_.Path("linked");  // tool links to good/tool
    WriteFile(plain + "/tool", "#!/bin/sh\n", 0644);
    WriteFile(good + "/tool", "#!/bin/sh\n", 0755);
    MakeFolder(folder + "/tool");
    chmod((folder + "/tool").c_str(), 0755);
    MakeFolder(linked);
    std::filesystem::create_symlink(good + "/tool", linked + "/tool");

    struct Row {
        std::string path;
        std::optional<std::string> expected;
    };
    const std::vector<Row> rows = {
        {plain + ":" + good, good + "/tool"},
        {"::" + plain + "::" + good + ":", good + "/tool"},
        {good + "/", good + "/tool"},
        {good, good + "/tool"},
        {folder + ":" + good, good + "/tool"},
        {linked + ":" + good, linked + "/tool"},
        {plain, std::nullopt},
        {"", std::nullopt},
    };
    for (const Row& row : rows) {
        setenv("PATH", row.path.c_str(), 1);
        EXPECT_EQ(FindOnPath("tool"), row.expected) << "PATH=" << row.path;
    }
}

// Entries that would depend on the current folder are skipped: what was checked here
// would be run from the child's folder.
TEST_F(FindOnPathTest, EntriesRelativeToTheCurrentFolderAreSkipped) {
    const std::string good = sandbox_.Path("good");
    WriteFile(good + "/tool", "#!/bin/sh\n", 0755);
    WriteFile(good + "/bin/tool", "#!/bin/sh\n", 0755);
    WriteFile(sandbox_.Path("last/tool"), "#!/bin/sh\n", 0755);
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path(good);
    using Found = std::vector<std::pair<std::string, std::optional<std::string>>>;
    const Found expected = {
        {"::", std::nullopt},
        {".", std::nullopt},
        {"bin", std::nullopt},
        {"./bin:" + sandbox_.Path("last"), sandbox_.Path("last/tool")},
        {"../good/bin", std::nullopt},
    };
    Found found;
    for (const auto& [path, ignored] : expected) {
        setenv("PATH", path.c_str(), 1);
        found.emplace_back(path, FindOnPath("tool"));
    }
    std::filesystem::current_path(before);
    EXPECT_EQ(found, expected);
}

TEST_F(FindOnPathTest, UnsetPathFindsNothingAndStartsNothing) {
    unsetenv("PATH");
    EXPECT_EQ(FindOnPath("sh"), std::nullopt);
    EXPECT_EQ(StartChild("sh", {"-c", "true"}, "", ChildEnvironment::Fixed), nullptr);
    EXPECT_FALSE(LaunchDetached("sh", {"-c", "true"}, ""));
}

TEST(StartChild, ProgramNotOnPathStartsNothing) {
    EXPECT_EQ(StartChild("talven-no-such-program", {}, "", ChildEnvironment::Fixed), nullptr);
    EXPECT_FALSE(LaunchDetached("talven-no-such-program", {}, ""));
}

// Starts "sh -c script" in folder, with the fixed environment.
ChildHandle* StartShell(const std::string& script, const std::string& folder = "",
                        const std::vector<int>& sharedFiles = {}) {
    return StartChild("sh", {"-c", script}, folder, ChildEnvironment::Fixed, sharedFiles);
}

// Drains the child the way the installation does, waiting on its output descriptor
// while nothing is pending, and answers the lines read.
std::vector<std::string> DrainLines(ChildHandle* child) {
    std::vector<std::string> lines;
    while (ChildRunning(child)) {
        if (PendingOutput(child) == 0) {
            pollfd output{ChildOutputDescriptor(child), POLLIN, 0};
            poll(&output, 1, 1000);
            continue;
        }
        for (std::string& line : ReadPendingLines(child)) lines.push_back(std::move(line));
    }
    return lines;
}

struct OutputCase {
    const char* name;
    std::string script;
    std::vector<std::string> expected;
};

TEST(ChildOutput, IsReadLineByLine) {
    const std::vector<OutputCase> cases = {
        {"no output", "true", {}},
        {"three lines", "printf 'one\\ntwo\\nthree\\n'", {"one", "two", "three"}},
        {"carriage returns stay", "printf 'a\\r\\nb\\r\\n'", {"a\r", "b\r"}},
        {"last line without line feed", "printf 'a\\nlast'", {"a", "last"}},
        {"empty lines", "printf '\\n\\nx\\n'", {"", "", "x"}},
        {"Korean text", "printf '설치 중\\n'", {"설치 중"}},
        {"invalid UTF-8 replaced", "printf 'ok\\377\\n'", {"ok\xEF\xBF\xBD"}},
        {"line across writes", "printf 'ab'; sleep 0.05; printf 'c\\nd'; sleep 0.05; printf 'e\\n'", {"abc", "de"}},
        {"output closed before the end", "printf 'x\\n'; exec >&-; sleep 0.2", {"x"}},
    };
    for (const OutputCase& row : cases) {
        ChildHandle* child = StartShell(row.script);
        ASSERT_NE(child, nullptr) << "row: " << row.name;
        EXPECT_EQ(DrainLines(child), row.expected) << "row: " << row.name;
        // ChildRunning answers false only once the end has been collected.
        EXPECT_EQ(ChildExitStatus(child), 0) << "row: " << row.name;
    }
}

TEST(ChildOutput, LineHasNoLengthLimit) {
    const size_t length = 3 * 1024 * 1024;
    ChildHandle* child = StartShell("head -c " + std::to_string(length) + " /dev/zero | tr '\\0' a; printf '\\nend'");
    ASSERT_NE(child, nullptr);
    const std::string line = ReadChildLine(child);
    EXPECT_EQ(line.size(), length);
    EXPECT_EQ(line.find_first_not_of('a'), std::string::npos);
    EXPECT_EQ(ReadChildLine(child), "end");
    EXPECT_FALSE(ChildRunning(child));
}

TEST(ChildOutput, ReadChildLineWaitsForOutput) {
    ChildHandle* child = StartShell("sleep 0.2; printf 'late\\n'");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(ReadChildLine(child), "late");
    EXPECT_EQ(DrainLines(child), std::vector<std::string>{});
    EXPECT_EQ(ChildExitStatus(child), 0);
}

TEST(ChildOutput, PendingOutputNeverWaitsForTheChild) {
    ChildHandle* child = StartShell("printf 'a\\n'; sleep 0.5; printf 'b\\n'");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(ReadChildLine(child), "a");
    EXPECT_EQ(PendingOutput(child), 0u);
    EXPECT_EQ(ChildExitStatus(child), -1) << "PendingOutput waited for the child's end";
    EXPECT_EQ(DrainLines(child), std::vector<std::string>{"b"});
}

TEST(ChildOutput, HalfWrittenLineIsNotPending) {
    // A child that takes its time to end a line (unzip's "inflating" line for a large
    // file): reading it must wait for nothing, so the caller can keep its window alive.
    ChildHandle* child = StartShell("printf 'a\\nhalf'; sleep 0.5; printf ' done\\n'");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(ReadChildLine(child), "a");
    EXPECT_TRUE(ChildRunning(child));
    EXPECT_EQ(PendingOutput(child), 0u) << "a line still being written counts as pending";
    EXPECT_EQ(ChildExitStatus(child), -1);
    EXPECT_EQ(DrainLines(child), std::vector<std::string>{"half done"});
}

TEST(ChildOutput, PendingLinesAreTakenWithoutWaiting) {
    // Two complete lines and the start of a third, then a long silence: the pending lines
    // come at once, the half line stays, and neither call waits for the child.
    ChildHandle* child = StartShell("printf 'a\\nb\\nc'; sleep 0.5; printf 'd\\n'");
    ASSERT_NE(child, nullptr);
    pollfd output{ChildOutputDescriptor(child), POLLIN, 0};
    ASSERT_EQ(poll(&output, 1, 5000), 1);
    EXPECT_TRUE(ChildRunning(child));
    EXPECT_EQ(ReadPendingLines(child), (std::vector<std::string>{"a", "b"}));
    EXPECT_EQ(ReadPendingLines(child), std::vector<std::string>{});
    EXPECT_EQ(ChildExitStatus(child), -1) << "a call waited for the child's end";
    EXPECT_GE(ChildOutputDescriptor(child), 0);
    EXPECT_EQ(DrainLines(child), std::vector<std::string>{"cd"});
    EXPECT_EQ(ChildOutputDescriptor(child), -1) << "the output has ended";
}

TEST(ChildExitStatus, IsCollected) {
    Sandbox sandbox;
    // An executable file that is no program: the exec fails in the child.
    WriteFile(sandbox.Path("bin/broken"), "not a program\n", 0755);
    struct Row {
        const char* name;
        std::string program;
        Arguments arguments;
        int32_t expected;
    };
    const std::vector<Row> rows = {
        {"success", "sh", {"-c", "exit 0"}, 0},
        {"failure code", "sh", {"-c", "exit 7"}, 7},
        {"code 255", "sh", {"-c", "exit 255"}, 255},
        {"killed by a signal", "sh", {"-c", "kill -9 $$"}, 1},
        {"exec fails", "broken", {}, 1},
    };
    const std::string savedPath = std::getenv("PATH");
    setenv("PATH", (sandbox.Path("bin") + ":" + savedPath).c_str(), 1);
    for (const Row& row : rows) {
        ChildHandle* child = StartChild(row.program, row.arguments, "", ChildEnvironment::Fixed);
        ASSERT_NE(child, nullptr) << "row: " << row.name;
        EXPECT_EQ(DrainLines(child), std::vector<std::string>{}) << "row: " << row.name;
        EXPECT_EQ(ChildExitStatus(child), row.expected) << "row: " << row.name;
    }
    setenv("PATH", savedPath.c_str(), 1);
}

TEST(StartChild, EntersTheWorkingFolder) {
    Sandbox sandbox;
    const std::string folder = sandbox.Path("work folder");
    MakeFolder(folder);
    ChildHandle* child = StartShell("pwd", folder);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(DrainLines(child), std::vector<std::string>{folder});

    // A folder it cannot enter leaves it in ours.
    child = StartShell("pwd", sandbox.Path("missing"));
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(DrainLines(child), std::vector<std::string>{std::filesystem::current_path().string()});

    // Unless the folder is required: then the program never runs, and its relative paths
    // reach nothing in ours.
    child = StartChild("/bin/sh", {"-c", "pwd; touch made-here"}, sandbox.Path("missing"), ChildEnvironment::Ours, {},
                       ChildFolder::Required);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(DrainLines(child), std::vector<std::string>{});
    EXPECT_EQ(ChildExitStatus(child), 1);
    EXPECT_FALSE(std::filesystem::exists("made-here"));
    child = StartChild("/bin/sh", {"-c", "pwd"}, folder, ChildEnvironment::Ours, {}, ChildFolder::Required);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(DrainLines(child), std::vector<std::string>{folder});
}

// Puts the fake program first on PATH as "fake", recording into record.
class FakeProgramFixture : public PathFixture {
protected:
    void SetUp() override {
        PathFixture::SetUp();
        MakeFolder(sandbox_.Path("bin"));
        std::filesystem::create_symlink(FAKE_PROGRAM, sandbox_.Path("bin/fake"));
        setenv("PATH", (sandbox_.Path("bin") + ":" + std::getenv("PATH")).c_str(), 1);
        setenv("TALVEN_RECORD", record_.c_str(), 1);
    }
    void TearDown() override {
        unsetenv("TALVEN_RECORD");
        PathFixture::TearDown();
    }
    const std::string record_ = sandbox_.Path("record");
};

using StartChildArguments = FakeProgramFixture;

TEST_F(StartChildArguments, ArriveAsGivenInTheWorkingFolder) {
    const std::string folder = sandbox_.Path("work \"folder\" -x \"*\"");
    MakeFolder(folder);
    const Arguments arguments = {"a b", "", "c\rd", "\\x\t", "say \"hi\"", "-x", "*", "\"", "$HOME", "\xff\xfe"};
    ChildHandle* child = StartChild("fake", arguments, folder, ChildEnvironment::Ours);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(DrainLines(child), std::vector<std::string>{});
    EXPECT_EQ(ChildExitStatus(child), 0);
    const std::string record = ReadFile(record_);
    EXPECT_EQ(RecordValues(record, "arg"), arguments);
    EXPECT_EQ(RecordValues(record, "cwd"), std::vector<std::string>{folder});
    EXPECT_EQ(RecordValues(record, "parent"), std::vector<std::string>{std::to_string(getpid())});
}

// A shared file reaches that one child under its own number; other children, started
// before or after, do not inherit it.
TEST(StartChild, SharedFileReachesThatChildAlone) {
    Sandbox sandbox;
    const std::string path = sandbox.Path("shared");
    WriteFile(path, "shared content\n", 0600);
    const int file = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    const std::string reader = "cat /dev/fd/" + std::to_string(file) + " 2>/dev/null || echo closed";
    EXPECT_EQ(DrainLines(StartShell(reader, "", {file})), std::vector<std::string>{"shared content"});
    EXPECT_EQ(DrainLines(StartShell(reader)), std::vector<std::string>{"closed"});
    EXPECT_EQ(fcntl(file, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC) << "our own descriptor keeps close-on-exec";
    close(file);
}

// A lock handed to a child is held by that child too: with our descriptor closed (as
// when we are killed) another taker finds it held until the child ends.
TEST(StartChild, HandedLockOutlivesOurDescriptorUntilTheChildEnds) {
    Sandbox sandbox;
    const std::string path = sandbox.Path("folder.lock");
    int lock = -1;
    ASSERT_EQ(TakeLock(path, &lock), LockOutcome::Held);
    ChildHandle* child = StartShell("printf 'started\\n'; exec sleep 30", "", {lock});
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(ReadChildLine(child), "started");
    close(lock);
    int another = -1;
    EXPECT_EQ(TakeLock(path, &another), LockOutcome::HeldByAnother);
    EXPECT_EQ(another, -1);
    StopChild(child);
    EXPECT_EQ(DrainLines(child), std::vector<std::string>{});
    EXPECT_EQ(TakeLock(path, &another), LockOutcome::Held);
    close(another);
}

// A tool whose output we read gets a fixed environment: nothing the user has set (an
// UNZIP=-: keeps "../" in names) changes what it does.
TEST(StartChild, FixedEnvironmentIsAllTheToolGets) {
    setenv("UNZIP", "-:", 1);
    setenv("LC_ALL", "de_DE.UTF-8", 1);
    ChildHandle* child = StartChild("env", {}, "", ChildEnvironment::Fixed);
    unsetenv("UNZIP");
    unsetenv("LC_ALL");
    ASSERT_NE(child, nullptr);
    std::vector<std::string> lines = DrainLines(child);
    std::sort(lines.begin(), lines.end());
    EXPECT_EQ(lines, (std::vector<std::string>{"LC_ALL=C", "PATH=/usr/bin:/bin"}));
}

struct HandOverCase {
    const char* name;
    std::function<bool(const std::vector<int>& shared)> start;  // starts the fake program, sharing those or not
    bool handed;                                                // whether it gets the shared files
};

// What reaches a child beyond its arguments, whatever we hold: our environment less the
// unpacker's option variables, no descriptor but those it is handed (a file and a held
// lock for the unpacker, none for a detached program such as "open"), every signal at
// its default and none blocked, a session of its own.
TEST_F(FakeProgramFixture, ChildrenGetOnlyWhatTheyAreHanded) {
    const std::vector<HandOverCase> cases = {
        {"a child with captured output",
         [](const std::vector<int>& shared) {
             ChildHandle* child = StartChild("fake", {}, "", ChildEnvironment::Ours, shared);
             if (child == nullptr) return false;
             DrainLines(child);
             return ChildExitStatus(child) == 0;
         },
         true},
        {"a detached program", [](const std::vector<int>&) { return LaunchDetached("fake", {}, ""); }, false},
    };
    const std::vector<std::pair<std::string, std::string>> variables = {
        {"UNZIP", "-:"}, {"UNZIPOPT", "-j"}, {"ZIPINFO", "-v"}, {"ZIPINFOOPT", "-v"}, {"UNZIPPED", "kept"}};
    for (const auto& [name, value] : variables) setenv(name.c_str(), value.c_str(), 1);
    // What a parent or a library may leave: a descriptor without close-on-exec, ignored
    // and blocked signals.
    const int leaked = open("/dev/null", O_RDONLY);
    ASSERT_EQ(dup2(leaked, 9), 9);
    close(leaked);
    const int shared = open("/dev/null", O_RDONLY | O_CLOEXEC);
    const int between = open("/dev/null", O_RDONLY | O_CLOEXEC);  // one of ours between the two handed
    int lock = -1;
    ASSERT_EQ(TakeLock(sandbox_.Path("held.lock"), &lock), LockOutcome::Held);
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction savedPipe;
    struct sigaction savedUser2;
    sigaction(SIGPIPE, &ignore, &savedPipe);
    sigaction(SIGUSR2, &ignore, &savedUser2);
    sigset_t blocked;
    sigset_t savedMask;
    sigemptyset(&blocked);
    sigaddset(&blocked, SIGUSR1);
    pthread_sigmask(SIG_BLOCK, &blocked, &savedMask);

    for (const HandOverCase& row : cases) {
        std::filesystem::remove(record_);
        // Named out of order, and with a -1 that stands for a lock not made.
        ASSERT_TRUE(row.start({lock, -1, shared})) << "row: " << row.name;
        const std::string record = AwaitRecord(record_);
        const std::vector<std::string> descriptors =
            row.handed ? std::vector<std::string>{std::to_string(shared), std::to_string(lock)} : std::vector<std::string>{};
        EXPECT_EQ(RecordValues(record, "descriptor"), descriptors) << "row: " << row.name;
        EXPECT_EQ(RecordValues(record, "ignored"), std::vector<std::string>{}) << "row: " << row.name;
        EXPECT_EQ(RecordValues(record, "blocked"), std::vector<std::string>{}) << "row: " << row.name;
        EXPECT_NE(RecordValues(record, "session"), std::vector<std::string>{std::to_string(getsid(0))})
            << "row: " << row.name << ": in our session";
        std::vector<std::string> environment = RecordValues(record, "env");
        std::erase_if(environment, [this](const std::string& variable) {
            return variable.starts_with("TALVEN_") && variable != "TALVEN_RECORD=" + record_;
        });
        EXPECT_EQ(environment, (std::vector<std::string>{"TALVEN_RECORD=" + record_, "UNZIPPED=kept"})) << "row: " << row.name;
    }

    pthread_sigmask(SIG_SETMASK, &savedMask, nullptr);
    sigaction(SIGPIPE, &savedPipe, nullptr);
    sigaction(SIGUSR2, &savedUser2, nullptr);
    close(9);
    close(shared);
    close(lock);
    close(between);
    for (const auto& [name, value] : variables) unsetenv(name.c_str());
}

// A child stopped half-way ends as by any signal, and its end is collected.
TEST(StopChild, EndsARunningChild) {
    ChildHandle* child = StartShell("printf 'started\\n'; exec sleep 30");
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(ReadChildLine(child), "started");
    StopChild(child);
    EXPECT_EQ(DrainLines(child), std::vector<std::string>{});
    EXPECT_EQ(ChildExitStatus(child), 1);
}

// A stop after the child has ended on its own sends nothing: its status stays its own.
// Stops racing its own end, from another thread, never outlive its collection (a signal
// sent after it would reach whatever process got the id next).
TEST(StopChild, AfterTheEndSendsNothing) {
    ChildHandle* ended = StartShell("exit 7");
    ASSERT_NE(ended, nullptr);
    EXPECT_EQ(DrainLines(ended), std::vector<std::string>{});
    StopChild(ended);
    EXPECT_EQ(ChildExitStatus(ended), 7);

    for (int round = 0; round < 20; ++round) {
        ChildHandle* child = StartShell("exit 3");
        ASSERT_NE(child, nullptr);
        std::thread stopper([child] {
            while (ChildExitStatus(child) == -1) StopChild(child);
        });
        EXPECT_EQ(DrainLines(child), std::vector<std::string>{});
        stopper.join();
        const int32_t status = ChildExitStatus(child);
        EXPECT_TRUE(status == 3 || status == 1) << "round " << round << ": status " << status;
    }
}

// With our standard input an open pipe that never delivers, a child that reads its
// input must still end: it reads /dev/null.
TEST(StartChild, ChildInputIsEmpty) {
    int input[2];
    ASSERT_EQ(pipe(input), 0);
    const int savedInput = dup(STDIN_FILENO);
    dup2(input[0], STDIN_FILENO);
    ChildHandle* child = StartShell("cat; printf 'read to the end\\n'");
    dup2(savedInput, STDIN_FILENO);
    close(savedInput);
    ASSERT_NE(child, nullptr);
    EXPECT_EQ(DrainLines(child), std::vector<std::string>{"read to the end"});
    close(input[0]);
    close(input[1]);
}

// Our children that have ended and not been collected.
std::vector<pid_t> OurZombies() {
    std::vector<pid_t> zombies;
    for (const ProcessRow& row : ListProcesses()) {
        if (row.state == 'Z' && row.parent == getpid()) zombies.push_back(row.id);
    }
    return zombies;
}

using LaunchDetachedTest = FakeProgramFixture;

// The hand-off: the program runs as a child of ours in a session of its own, in the
// folder given, and once it has ended it is collected: no zombie of it stays while we run.
// After our end (the installer ends right after the hand-off) the system adopts it.
TEST_F(LaunchDetachedTest, StartsAChildInASessionOfItsOwnAndCollectsIt) {
    const std::string folder = sandbox_.Path("My Apps");
    MakeFolder(folder);
    setenv("TALVEN_RECORD_DELAY", "100", 1);
    EXPECT_TRUE(LaunchDetached("fake", {folder + "/TalvenLauncher.app"}, folder));
    unsetenv("TALVEN_RECORD_DELAY");
    const std::string record = AwaitRecord(record_);
    ASSERT_NE(record.find("\ndone\n"), std::string::npos) << record;
    EXPECT_EQ(RecordValues(record, "arg"), std::vector<std::string>{folder + "/TalvenLauncher.app"});
    EXPECT_EQ(RecordValues(record, "cwd"), std::vector<std::string>{folder});
    EXPECT_EQ(RecordValues(record, "parent"), std::vector<std::string>{std::to_string(getpid())});
    EXPECT_NE(RecordValues(record, "session"), std::vector<std::string>{std::to_string(getsid(0))});

    const pid_t launched = std::stoi(RecordValues(record, "pid").at(0));
    for (int i = 0; i < 500 && ProcessState(launched) != '\0'; ++i) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(ProcessState(launched), '\0') << "the program's end was not collected";
    EXPECT_EQ(OurZombies(), std::vector<pid_t>{});
}

// What cannot be started is said, and leaves nothing running: an exec that fails (it is
// seen now that no copy of us stands between) and a folder that cannot be entered.
TEST_F(LaunchDetachedTest, WhatCannotBeStartedIsSaid) {
    WriteFile(sandbox_.Path("bin/broken"), "not a program\n", 0755);
    EXPECT_FALSE(LaunchDetached("broken", {}, ""));
    EXPECT_FALSE(LaunchDetached("fake", {}, sandbox_.Path("missing")));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_FALSE(std::filesystem::exists(record_)) << "the program ran";
    EXPECT_EQ(OurZombies(), std::vector<pid_t>{});
}

}  // namespace
