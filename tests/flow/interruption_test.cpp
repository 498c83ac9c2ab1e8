// Runs that end where they should not: killed after each step of the installation, two
// installers at once, another user's or a co-writer's hand on the locks, a swap whose old
// bundle cannot be put back, a signal while a request waits on a silent service. Whatever the first run
// left, the launcher is never lost and never half-written after the next run.
#include <gtest/gtest.h>
#include <unistd.h>

#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <functional>
#include <map>
#include <sstream>
#include <thread>

#include "core/fault_points.h"
#include "core/locks.h"
#include "core/settings.h"
#include "platform/system/user_places.h"
#include "folder_snapshot.h"
#include "devserver.h"
#include "process_table.h"
#include "program_fixture.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> consentScript = {"wait window", "wait control", "wait window", "wait window"};
const std::string alreadyRunning = "alert stop-icon \"오류\" \"TALVEN 설치 프로그램이 이미 실행 중입니다.\" buttons=OK";
const std::string notFinished =
    "alert stop-icon \"오류\" \"설치를 마치지 못했습니다. 다음 실행 때 이전 클라이언트를 되살립니다.\" buttons=OK";

// Waits until there() holds, some thirty seconds at most; whether it does.
bool AwaitPath(const std::function<bool()>& there) {
    for (int tries = 0; tries < 3000 && !there(); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return there();
}

class InterruptionTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        ServeRelease("\"1.6\"");
        folder = sandbox + "/Apps/";
        fs::remove_all(folder);
        PlaceOldBundle(folder);
        bundle = folder + "TalvenLauncher.app";
        oldBundle = Snapshot(bundle);
        heldFile = sandbox + "/run/held";
    }

    // Starts a run with the launch parameters that holds once its unpacker runs, and waits
    // until it is held there; whether it got there. Removing heldFile lets it go on.
    bool StartHeldAtTheUnpacking(pid_t* program, const std::string& tag = "") {
        environment = {FaultSetting("TALVEN_FAULT_HOLD", {FaultStep::Unpacking}), "TALVEN_FAULT_HOLD_FILE=" + heldFile};
        *program = Start(consentScript, {"1.5", folder}, tag);
        return AwaitHeld(*program, heldFile);
    }

    std::string folder;  // the install folder the launcher names, not the default one
    std::string bundle;
    std::map<std::string, std::string> oldBundle;
    std::string heldFile;  // made by a held run, which waits while it exists
};

struct KillCase {
    FaultStep step;
    bool twoRenames;     // the swap by two renames instead of the exchange
    bool newInPlace;     // the new bundle was in place when the run was killed
};

// The run killed with SIGKILL after each step, then run again: as the launcher would run
// it (which installs), without launch parameters and offline (which only recover). The
// launcher is the old one or the new one, byte for byte, and nothing of the first run stays.
TEST_F(InterruptionTest, RunKilledAfterAnyStepIsPutRightByTheNextRun) {
    const std::vector<KillCase> cases = {
        {FaultStep::StagingMade, false, false},       {FaultStep::Unpacked, false, false},
        {FaultStep::Checked, false, false},           {FaultStep::Flushing, false, false},
        {FaultStep::Exchanged, false, true},
        {FaultStep::Aside, true, false},              {FaultStep::In, true, true},
        {FaultStep::OtherEntriesPlaced, false, true}, {FaultStep::OldBundleRemoved, false, true},
    };
    struct Again {
        const char* name;
        std::vector<std::string> script;
        std::vector<std::string> arguments;
        bool offline;
    };
    const std::vector<Again> agains = {
        {"the same launch parameters", consentScript, {"1.5", folder}, false},
        {"no launch parameters", {"wait window", "wait close"}, {}, false},
        {"offline", {"wait window"}, {"1.5", folder}, true},
    };
    const std::map<std::string, std::string> newBundle = SampleBundle();
    ASSERT_FALSE(newBundle.empty());
    for (const KillCase& row : cases) {
        for (const Again& again : agains) {
            SCOPED_TRACE(std::string("killed after ") + FaultStepName(row.step) + ", run again with " + again.name);
            fs::remove_all(folder);
            PlaceOldBundle(folder);
            environment = {FaultSetting("TALVEN_FAULT_KILL", {row.step})};
            if (row.twoRenames) environment.push_back("TALVEN_TWO_RENAME_SWAP=1");
            const ProgramRun killed = Run(consentScript, {"1.5", folder});
            ASSERT_EQ(killed.exitStatus, -1) << "the run was to be killed";
            EXPECT_EQ(Snapshot(bundle).empty(), row.step == FaultStep::Aside);

            environment.clear();
            if (again.offline) fs::rename(installerFolder + "/dev.txt", installerFolder + "/dev.off");
            const ProgramRun next = Run(again.script, again.arguments);
            if (again.offline) fs::rename(installerFolder + "/dev.off", installerFolder + "/dev.txt");
            EXPECT_EQ(next.exitStatus, 0);
            const bool installs = again.script == consentScript && !again.offline;
            EXPECT_EQ(Snapshot(bundle), installs || row.newInPlace ? newBundle : oldBundle);
            EXPECT_EQ(StagingFolders(folder), std::vector<std::string>{});
            EXPECT_EQ(StagingFolders(DefaultInstallFolder), std::vector<std::string>{});
        }
    }
}

// The run's unpacker, stopped: resumed when this goes, whatever failed meanwhile.
struct StoppedUnpacker {
    pid_t process = 0;
    ~StoppedUnpacker() {
        if (process > 0) kill(process, SIGCONT);
    }
};

// Stops the unzip the run started, if one is still there, and waits until it stands
// still (stopped, or ended already); whether it does. With none left (already
// collected), stopped->process stays 0.
bool StopUnpacker(pid_t run, StoppedUnpacker* stopped) {
    const std::vector<pid_t> unpackers = ChildrenNamed(run, "unzip");
    if (unpackers.size() > 1) return false;
    if (unpackers.empty()) return true;
    stopped->process = unpackers[0];
    kill(stopped->process, SIGSTOP);
    return AwaitPath([stopped] {
        const char state = ProcessState(stopped->process);
        return state == 'T' || state == 'Z';
    });
}

// A second installer started while the first one unpacks changes nothing and says so,
// whether it names the same install folder or none; the first one then completes.
TEST_F(InterruptionTest, SecondInstallerSaysItIsRunningAndTouchesNothing) {
    pid_t first = 0;
    ASSERT_TRUE(StartHeldAtTheUnpacking(&first, "-first")) << "the first run never reached the unpacking";
    // The held run's unpacker may still be writing: it stands still while the others run,
    // so that what they must not touch cannot change under them.
    StoppedUnpacker unpacker;
    ASSERT_TRUE(StopUnpacker(first, &unpacker)) << "more than one unpacker";
    const std::vector<std::string> staging = StagingFolders(folder);
    ASSERT_EQ(staging.size(), 1u);
    const std::map<std::string, std::string> unpacking = Snapshot(folder + staging[0]);
    const std::map<std::string, std::string> archive = Snapshot(archivePath);

    environment.clear();
    for (const std::vector<std::string>& arguments : {std::vector<std::string>{"1.5", folder}, std::vector<std::string>{}}) {
        SCOPED_TRACE(arguments.empty() ? "no launch parameters" : "the same install folder");
        const ProgramRun second = Run(consentScript, arguments);
        EXPECT_EQ(second.exitStatus, 0);
        EXPECT_EQ(OperationsStartingWith(second, "alert stop"), std::vector<std::string>{alreadyRunning});
        EXPECT_EQ(OperationsStartingWith(second, "open-window"), std::vector<std::string>{});
        EXPECT_EQ(Snapshot(folder + staging[0]), unpacking);
        EXPECT_EQ(Snapshot(archivePath), archive);
        EXPECT_EQ(Snapshot(bundle), oldBundle);
    }

    if (unpacker.process > 0) kill(unpacker.process, SIGCONT);
    fs::remove(heldFile);
    const ProgramRun completed = Finish(first, "-first");
    EXPECT_EQ(completed.exitStatus, 0);
    EXPECT_TRUE(HasOperation(completed, "set-text c4 \"TALVEN 1.6 설치 완료\""));
    EXPECT_EQ(Snapshot(bundle), SampleBundle());
    EXPECT_EQ(StagingFolders(folder), std::vector<std::string>{});
    EXPECT_EQ(OpenedArguments(), (std::vector<std::string>{bundle, "--"}));
}

// An unpacker that outlives its killed run holds the install folder's lock: a run in the
// meantime says the installer is running and leaves the half-written staging folder
// alone; once the unpacker has ended, the next run recovers the folder and installs.
TEST_F(InterruptionTest, UnpackerOutlivingAKilledRunKeepsTheFolderLocked) {
    // Enough files that the unpacker is still at work when the held run is killed: its
    // report alone outgrows the pipe that the held run no longer reads.
    const std::string resources = sandbox + "/sample/Many/TalvenLauncher.app/Contents/Resources/";
    fs::create_directories(resources);
    for (int file = 0; file < 1500; ++file) WriteTextFile(resources + "resource-" + std::to_string(file), "");
    ServeBuild(7, "\"1.6\"", MakeArchive("Many", "new\n"), "TalvenClient.zip");

    pid_t first = 0;
    ASSERT_TRUE(StartHeldAtTheUnpacking(&first, "-first")) << "the run never reached the unpacking";
    // Stopped, as one busy with a large file would be: it outlives the run, and its next
    // write to the run's closed pipe ends it.
    StoppedUnpacker unpacker;
    ASSERT_TRUE(StopUnpacker(first, &unpacker)) << "more than one unpacker";
    ASSERT_GT(unpacker.process, 0) << "no unpacker running";
    ASSERT_EQ(ProcessState(unpacker.process), 'T') << "the unpacker ended before the run was killed";
    kill(first, SIGKILL);
    EXPECT_EQ(Finish(first, "-first").exitStatus, -1);
    fs::remove(heldFile);
    const std::vector<std::string> staging = StagingFolders(folder);
    ASSERT_EQ(staging.size(), 1u);
    const std::map<std::string, std::string> unpacking = Snapshot(folder + staging[0]);

    environment.clear();
    const ProgramRun meanwhile = Run(consentScript, {"1.5", folder});
    EXPECT_EQ(meanwhile.exitStatus, 0);
    EXPECT_EQ(OperationsStartingWith(meanwhile, "alert stop"), std::vector<std::string>{alreadyRunning});
    EXPECT_EQ(OperationsStartingWith(meanwhile, "open-window"), std::vector<std::string>{});
    EXPECT_EQ(Snapshot(folder + staging[0]), unpacking);
    EXPECT_EQ(Snapshot(bundle), oldBundle);
    kill(unpacker.process, SIGCONT);

    // Ended: gone, or a zombie, which holds no descriptor any more.
    ASSERT_TRUE(AwaitPath([&unpacker] { return ProcessState(unpacker.process) == '\0' || ProcessState(unpacker.process) == 'Z'; }))
        << "the unpacker did not end";
    const ProgramRun after = Run(consentScript, {"1.5", folder});
    EXPECT_EQ(after.exitStatus, 0);
    EXPECT_EQ(OperationsStartingWith(after, "alert"), std::vector<std::string>{});
    EXPECT_TRUE(HasOperation(after, "set-text c4 \"TALVEN 1.6 설치 완료\""));
    EXPECT_EQ(ReadTextFile(bundle + "/Contents/version.txt"), "new\n");
    EXPECT_TRUE(fs::exists(bundle + "/Contents/Resources/resource-1499"));
    EXPECT_EQ(StagingFolders(folder), std::vector<std::string>{});
}

// When neither the new bundle can be renamed in nor the old one back, the only copy of the
// old bundle stays in its staging folder and the player is told the next run restores it;
// so it does, once the folder lets it, and until then it keeps that copy.
TEST_F(InterruptionTest, OldBundleThatCannotBePutBackIsKeptAndRestoredLater) {
    environment = {"TALVEN_TWO_RENAME_SWAP=1", FaultSetting("TALVEN_FAULT_FAIL", {FaultStep::In, FaultStep::PutBack})};
    const ProgramRun failed = Run(consentScript, {"1.5", folder});
    EXPECT_EQ(failed.exitStatus, 0);
    EXPECT_EQ(OperationsStartingWith(failed, "alert stop"), std::vector<std::string>{notFinished});
    EXPECT_FALSE(HasOperation(failed, "set-text c4 \"TALVEN 1.6 설치 완료\""));
    EXPECT_EQ(OpenedArguments(), std::vector<std::string>{});
    std::vector<std::string> staging = StagingFolders(folder);
    ASSERT_EQ(staging.size(), 1u);
    EXPECT_EQ(Snapshot(folder + staging[0] + "/TalvenLauncher.app"), oldBundle);

    // Recovery meets the same refusal: the copy stays.
    environment = {FaultSetting("TALVEN_FAULT_FAIL", {FaultStep::PutBack})};
    EXPECT_EQ(Run({"wait window", "wait close"}).exitStatus, 0);
    staging = StagingFolders(folder);
    ASSERT_EQ(staging.size(), 1u);
    EXPECT_EQ(Snapshot(folder + staging[0] + "/TalvenLauncher.app"), oldBundle);

    // Then a run without launch parameters puts it back, from the note it left.
    environment.clear();
    EXPECT_EQ(Run({"wait window", "wait close"}).exitStatus, 0);
    EXPECT_EQ(Snapshot(bundle), oldBundle);
    EXPECT_EQ(StagingFolders(folder), std::vector<std::string>{});
}

// Each of the three signals during a download into the private folder ends the run
// through its exit routine, and the folder, with the partial archive, is gone.
TEST_F(InterruptionTest, EndSignalDuringADownloadIntoThePrivateFolderLeavesNothing) {
    fs::create_directories(archivePath);  // a folder at the shared path: the download goes private
    SetDevServerRule(server, "/api/clients/download", ThrottleRule(std::max<int64_t>(sampleArchiveBytes / 8, 1)));
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        const pid_t program = Start(consentScript, {"1.5", folder});
        ASSERT_TRUE(AwaitPath([this] {
            for (const std::string& privateFolder : PrivateFoldersLeft()) {
                std::error_code none;
                if (fs::file_size(privateFolder + "/" + PackageFileName, none) > 0) return true;
            }
            return false;
        })) << "no download into a private folder";
        kill(program, signal);
        const ProgramRun run = Finish(program);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(PrivateFoldersLeft(), std::vector<std::string>{});
        EXPECT_FALSE(HasOperation(run, "set-text c4 \"TALVEN 1.6 설치 중..\""));
        EXPECT_EQ(Snapshot(bundle), oldBundle);
    }
}

// SIGTERM while unzip runs: the unpacker is stopped, the staging folder removed, the old
// launcher kept, and neither the installed text nor "open" follows.
TEST_F(InterruptionTest, EndSignalDuringTheUnpackingLeavesTheOldLauncherAndNoStaging) {
    pid_t program = 0;
    ASSERT_TRUE(StartHeldAtTheUnpacking(&program)) << "the run never reached the unpacking";
    kill(program, SIGTERM);
    fs::remove(heldFile);
    const ProgramRun run = Finish(program);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(HasOperation(run, "set-text c4 \"TALVEN 1.6 설치 완료\""));
    EXPECT_EQ(OperationsStartingWith(run, "alert"), std::vector<std::string>{});
    EXPECT_EQ(Snapshot(bundle), oldBundle);
    EXPECT_EQ(StagingFolders(folder), std::vector<std::string>{});
    const std::string log = ReadTextFile(RunLogPath());
    EXPECT_NE(log.find("installation: asked to end before the swap"), std::string::npos) << log;
    EXPECT_NE(log.find("end: phase installing, exit status 0, asked to end by a signal"), std::string::npos) << log;
    EXPECT_EQ(log.find("installation: launcher"), std::string::npos) << "open was started";
}

// Private folders that runs of the user left (a crash, a kill) go at the next start: only
// those of the program's own making, by their name, their mode and their mark.
TEST_F(InterruptionTest, StalePrivateFoldersOfTheProgramGoAtStartUp) {
    const std::string temp = TempFolder;
    const auto place = [&temp](const std::string& name, const char* mark, fs::perms mode) {
        WriteTextFile(temp + name + "/TALVEN.zip", "part of an archive");
        if (mark != nullptr) {
            WriteTextFile(temp + name + "/mark", mark);
            fs::permissions(temp + name + "/mark", fs::perms::owner_read | fs::perms::owner_write);
        }
        fs::permissions(temp + name, mode);
    };
    const char* mark = "TalvenInstaller archive folder\n";
    place("TALVEN-ab12CD", mark, fs::perms::owner_all);
    place("TALVEN-unmark", nullptr, fs::perms::owner_all);
    place("TALVEN-abc", mark, fs::perms::owner_all);
    place("TALVEN-open12", mark, fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec);
    place("TALVEN-other1", "another program's\n", fs::perms::owner_all);
    EXPECT_EQ(Run({"wait window", "wait close"}).exitStatus, 0);
    EXPECT_FALSE(fs::exists(temp + "TALVEN-ab12CD"));
    for (const char* kept : {"TALVEN-unmark", "TALVEN-abc", "TALVEN-open12", "TALVEN-other1"}) {
        EXPECT_EQ(ReadTextFile(temp + kept + "/TALVEN.zip"), "part of an archive") << kept;
    }
}

// The system calls of an installation, read with strace: the staged bundle is flushed
// before the swap, the swap before the old bundle is removed, and the downloaded archive
// before its record is renamed into place.
TEST_F(InterruptionTest, FlushesComeBeforeTheSwapAndBeforeTheOldBundleGoes) {
    std::error_code none;
    const bool strace = fs::exists("/usr/bin/strace", none);
    if (!strace) GTEST_SKIP() << "strace is not installed";
    const std::string trace = sandbox + "/run/trace";
    wrapper = {"/usr/bin/strace", "-f", "-qq", "-o", trace, "-e",
               "trace=fsync,fdatasync,syncfs,rename,renameat,renameat2,unlinkat,rmdir"};
    const ProgramRun run = Run(consentScript, {"1.5", folder});
    wrapper.clear();
    ASSERT_EQ(run.exitStatus, 0);
    ASSERT_EQ(Snapshot(bundle), SampleBundle());
    std::vector<std::string> calls;
    std::istringstream text(ReadTextFile(trace));
    for (std::string line; std::getline(text, line);) calls.push_back(line);
    const auto first = [&calls](size_t from, const std::function<bool(const std::string&)>& fits) {
        for (size_t at = from; at < calls.size(); ++at) {
            if (fits(calls[at])) return at;
        }
        return calls.size();
    };
    const auto has = [](const std::string& needle) {
        return [needle](const std::string& line) { return line.find(needle) != std::string::npos; };
    };
    const auto flush = [](const std::string& line) {
        return (line.find("fsync(") != std::string::npos || line.find("syncfs(") != std::string::npos) &&
               line.find("= 0") != std::string::npos;
    };
    const size_t record = first(0, has(std::string(PackageFileName) + ".build\""));
    ASSERT_LT(record, calls.size()) << "the record was not renamed into place";
    const size_t recordFlush = first(0, has("fsync("));
    EXPECT_LT(recordFlush, record) << "no flush before the record";
    const size_t swap = first(record, has("RENAME_EXCHANGE"));
    ASSERT_LT(swap, calls.size()) << "no exchange of the bundles";
    EXPECT_LT(first(record, has("syncfs(")), swap) << "the staged bundle was not flushed before the swap";
    const size_t afterSwap = first(swap + 1, flush);
    const size_t removal = first(swap + 1, has("unlinkat("));
    ASSERT_LT(removal, calls.size()) << "the old bundle was not removed";
    EXPECT_LT(afterSwap, removal) << "the old bundle was removed before the swap was flushed";
}

// The names in folder, sorted.
std::vector<std::string> EntriesOf(const std::string& folder) {
    std::vector<std::string> names;
    for (const fs::directory_entry& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A process of another user (uid 65534) that holds a lock (flock) on each file at paths,
// creating it with mode 0644 where it can and none is there, as any local user may, until
// it is killed; its id once it holds what it can. Only system calls after the fork: the
// test runs threads of its own.
pid_t HoldLocksAsAnotherUser(const std::vector<std::string>& paths) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t holder = fork();
    if (holder == 0) {
        close(ready[0]);
        if (setgroups(0, nullptr) != 0 || setgid(65534) != 0 || setuid(65534) != 0) _exit(2);
        umask(022);
        for (const std::string& path : paths) {
            const int fd = open(path.c_str(), O_RDONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK, 0644);
            if (fd >= 0) flock(fd, LOCK_EX | LOCK_NB);
        }
        (void)write(ready[1], "r", 1);
        for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    const bool held = holder > 0 && read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    return held ? holder : -1;
}

// Ends a holder that HoldLocksAsAnotherUser started.
void EndHolder(pid_t holder) {
    if (holder <= 0) return;
    kill(holder, SIGKILL);
    waitpid(holder, nullptr, 0);
}

struct ForeignLockCase {
    const char* name;
    // Sets up what another user or a co-writer of the folder left or holds; a holder's id, or 0.
    std::function<pid_t(const std::string& folder, const std::string& ourLock)> place;
    bool lockTaken;  // our lock of the install folder is held by the run, else left alone and logged
};

// Nothing another local user can do to the install folder's locks stops the player's
// installer: another user's own lock, or a lock held on the file at the shared name of
// older builds, locks nothing of ours; a file of another user at our lock's path is left
// alone and logged, and the run goes on without the lock, recovering nothing in the folder
// (a staging folder of ours there stays for a later run); a link of ours there is replaced
// by a private lock file, never written through. Root only: the other user
// is uid 65534.
TEST_F(InterruptionTest, AnotherUsersLocksNeverStopTheInstallation) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    const std::vector<ForeignLockCase> cases = {
        {"another user holding the shared name of older builds and its own lock, trying ours",
         [this](const std::string& folder, const std::string& ourLock) {
             // Ours as a killed run left it, and the per-user one: the other user can open neither.
             for (const std::string& lock : {ourLock, StateFilePath(StateFolder(), UserLockName)}) {
                 WriteTextFile(lock, "");
                 fs::permissions(lock, fs::perms::owner_read | fs::perms::owner_write);
             }
             return HoldLocksAsAnotherUser({folder + ".TalvenInstaller.lock", InstallFolderLockPathFor(folder, 65534),
                                            ourLock, StateFilePath(StateFolder(), UserLockName)});
         },
         true},
        {"another user's file at our lock's path, held",
         [](const std::string& folder, const std::string& ourLock) {
             const pid_t holder = HoldLocksAsAnotherUser({ourLock});
             EXPECT_TRUE(fs::exists(ourLock)) << folder;
             return holder;
         },
         false},
        {"our own link at our lock's path, replaced by a private file",
         [this](const std::string&, const std::string& ourLock) {
             WriteTextFile(sandbox + "/run/link-target", "target");
             fs::permissions(sandbox + "/run/link-target", fs::perms::owner_read | fs::perms::owner_write);
             fs::create_symlink(sandbox + "/run/link-target", ourLock);
             return pid_t{0};
         },
         true},
    };
    const std::map<std::string, std::string> newBundle = SampleBundle();
    for (const ForeignLockCase& row : cases) {
        SCOPED_TRACE(row.name);
        fs::remove_all(folder);
        PlaceOldBundle(folder);
        fs::permissions(folder, fs::perms::all | fs::perms::sticky_bit);  // others may make files there
        fs::create_directories(StateFolder());
        fs::permissions(StateFolder(), fs::perms::owner_all, fs::perm_options::replace);
        fs::remove(RunLogPath());
        // A staging folder of ours that an earlier run left: recovered only under our lock.
        const std::string leftOver = folder + ".TalvenLauncher.app.staging-l3ft0v";
        WriteTextFile(leftOver + "/unpacked/TalvenLauncher.app/Contents/version.txt", "half\n");
        WriteTextFile(leftOver + "/mark", "TalvenInstaller staging folder\n");
        fs::permissions(leftOver + "/mark", fs::perms::owner_read | fs::perms::owner_write);
        fs::permissions(leftOver, fs::perms::owner_all);
        const std::string ourLock = InstallFolderLockPath(folder);
        const pid_t holder = row.place(folder, ourLock);
        struct stat before {};
        lstat(ourLock.c_str(), &before);

        const ProgramRun run = Run(consentScript, {"1.5", folder});
        EndHolder(holder);
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_EQ(OperationsStartingWith(run, "alert"), std::vector<std::string>{});
        EXPECT_EQ(Snapshot(bundle), newBundle);
        const std::string log = ReadTextFile(RunLogPath());
        const std::string notOurs =
            "start: install folder lock \"" + ourLock + "\" is another user's entry or a folder, left alone, going on without it";
        EXPECT_EQ(log.find(notOurs) != std::string::npos, !row.lockTaken) << log;
        EXPECT_EQ(log.find("start: no recovery in \"" + folder + "\" without its lock") != std::string::npos,
                  !row.lockTaken)
            << log;
        EXPECT_EQ(fs::exists(leftOver), !row.lockTaken);
        struct stat after {};
        const bool there = lstat(ourLock.c_str(), &after) == 0;
        if (row.lockTaken) {
            EXPECT_FALSE(there) << "our lock file stayed";
        } else {
            EXPECT_TRUE(there && after.st_ino == before.st_ino && after.st_uid == before.st_uid &&
                        after.st_mode == before.st_mode)
                << "what stood at our lock's path was touched";
        }
        fs::remove_all(leftOver);
    }
    std::error_code none;
    EXPECT_TRUE(fs::exists(sandbox + "/run/link-target", none));
    EXPECT_EQ(ReadTextFile(sandbox + "/run/link-target"), "target") << "written through the link";
}

// The install folder's lock file is its holder's alone: every run that held it removes it
// at its end, so nothing of the program's stays beside the launcher, and a run that
// found it held leaves it to its holder. The lock of a folder recovered from the note
// goes too.
TEST_F(InterruptionTest, LockFileGoesWithTheRunThatHeldIt) {
    const std::string lock = InstallFolderLockPath(folder);
    EXPECT_EQ(Run({"wait window", "wait close"}, {"1.5", folder}).exitStatus, 0);
    EXPECT_EQ(EntriesOf(folder), std::vector<std::string>{"TalvenLauncher.app"}) << "after a run closed at the terms";

    pid_t first = 0;
    ASSERT_TRUE(StartHeldAtTheUnpacking(&first, "-first")) << "the run never reached the unpacking";
    ASSERT_TRUE(fs::exists(lock));
    environment.clear();
    const ProgramRun second = Run(consentScript, {"1.5", folder});
    EXPECT_EQ(OperationsStartingWith(second, "alert stop"), std::vector<std::string>{alreadyRunning});
    EXPECT_TRUE(fs::exists(lock)) << "a run that found the lock held removed it";
    fs::remove(heldFile);
    EXPECT_EQ(Finish(first, "-first").exitStatus, 0);
    EXPECT_EQ(EntriesOf(folder), std::vector<std::string>{"TalvenLauncher.app"}) << "after an installation";

    // A run without launch parameters recovers the folder its note names, under that
    // folder's lock, which it then removes as well as its own.
    const std::string note = StateFilePath(StateFolder(), InstallationNoteName);
    WriteTextFile(note, folder + "\n");
    fs::permissions(note, fs::perms::owner_read | fs::perms::owner_write);
    fs::remove(RunLogPath());
    EXPECT_EQ(Run({"wait window", "wait close"}).exitStatus, 0);
    EXPECT_NE(ReadTextFile(RunLogPath()).find("start: recovering the installation noted in"), std::string::npos);
    EXPECT_EQ(EntriesOf(folder), std::vector<std::string>{"TalvenLauncher.app"});
    EXPECT_FALSE(fs::exists(InstallFolderLockPath(DefaultInstallFolder)));
    // The per-user lock stays in the private state folder, the user's own file alone may open.
    const fs::file_status userLock = fs::symlink_status(StateFilePath(StateFolder(), UserLockName));
    EXPECT_TRUE(fs::is_regular_file(userLock));
    EXPECT_EQ(userLock.permissions(), fs::perms::owner_read | fs::perms::owner_write);
}

// A co-writer of the install folder unlinks the lock file while a run holds it: the next
// run of the user (here with a home of its own, the per-user lock in the private state
// folder being out of a co-writer's reach) makes and takes a new lock file, but its recovery leaves the staging
// folder still being written, whose mark the first run and its unpacker hold; the first
// run then completes, and neither leaves a lock file behind.
TEST_F(InterruptionTest, LockFileUnlinkedWhileHeldLeavesTheStagingFolderToItsRun) {
    pid_t first = 0;
    ASSERT_TRUE(StartHeldAtTheUnpacking(&first, "-first")) << "the run never reached the unpacking";
    StoppedUnpacker unpacker;
    ASSERT_TRUE(StopUnpacker(first, &unpacker)) << "more than one unpacker";
    const std::vector<std::string> staging = StagingFolders(folder);
    ASSERT_EQ(staging.size(), 1u);
    const std::map<std::string, std::string> unpacking = Snapshot(folder + staging[0]);
    ASSERT_TRUE(fs::remove(InstallFolderLockPath(folder)));

    const std::string home = homeFolder;
    homeFolder = sandbox + "/run/other-home";
    fs::create_directories(homeFolder);
    environment.clear();
    const ProgramRun meanwhile = Run({"wait window", "wait close"}, {"1.5", folder});
    const std::string log = ReadTextFile(RunLogPath());
    homeFolder = home;
    EXPECT_EQ(meanwhile.exitStatus, 0);
    EXPECT_EQ(OperationsStartingWith(meanwhile, "alert"), std::vector<std::string>{});
    EXPECT_EQ(Snapshot(folder + staging[0]), unpacking);
    EXPECT_NE(log.find("installation: recovery left \"" + folder + staging[0] + "\" alone, its mark is locked"),
              std::string::npos)
        << log;
    EXPECT_FALSE(fs::exists(InstallFolderLockPath(folder))) << "the meanwhile run left its lock file";

    if (unpacker.process > 0) kill(unpacker.process, SIGCONT);
    fs::remove(heldFile);
    EXPECT_EQ(Finish(first, "-first").exitStatus, 0);
    EXPECT_EQ(Snapshot(bundle), SampleBundle());
    EXPECT_EQ(EntriesOf(folder), std::vector<std::string>{"TalvenLauncher.app"});
}

struct RequestSignalCase {
    const char* request;  // the service path that stays silent
    const char* endLine;  // the run log's end line
};

// Each of the three signals while a request (the terms, the build log) waits on a service
// gone silent ends the run at once through its exit routine, as during the download: not
// after the stall, and with the usual end line.
TEST_F(InterruptionTest, EndSignalDuringEitherRequestEndsTheRunAtOnce) {
    const std::vector<RequestSignalCase> cases = {
        {"/terms", "end: phase terms pending, exit status 0, asked to end by a signal"},
        {"/api/buildlogs/mac/latest", "end: phase installing, exit status 0, asked to end by a signal"},
    };
    for (const RequestSignalCase& row : cases) {
        for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
            SCOPED_TRACE(std::string(row.request) + ", " + strsignal(signal));
            ClearDevServerRules(server);
            SetDevServerRule(server, row.request, StallRule(60));
            ClearRequestLog();
            fs::remove(RunLogPath());
            const pid_t program = Start(consentScript, {"1.5", folder});
            ASSERT_TRUE(AwaitPath([this, &row] { return Requested(row.request); })) << "no request";
            // Half the answer has come, the rest is held back: the transfer waits.
            std::this_thread::sleep_for(std::chrono::milliseconds(300));
            const auto signalled = std::chrono::steady_clock::now();
            kill(program, signal);
            const ProgramRun run = Finish(program);
            const auto seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - signalled).count();
            EXPECT_EQ(run.exitStatus, 0);
            EXPECT_LT(seconds, 10.0) << "the run waited for the silent service";
            const std::vector<std::string> lines = RunLogLines(RunLogPath());
            ASSERT_FALSE(lines.empty());
            EXPECT_EQ(lines.back(), row.endLine);
            EXPECT_EQ(OperationsStartingWith(run, "alert"), std::vector<std::string>{});
            EXPECT_EQ(Snapshot(bundle), oldBundle);
        }
    }
}

}  // namespace
