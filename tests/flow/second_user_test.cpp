// The installer of a player who is not root, in an install folder shared with a second real
// user (a co-writer through a shared group, the folder group-writable, no sticky bit, as the
// admin group shares /Applications on a Mac): whatever the co-writer does to the lock, the
// launcher's place or a half-done swap, the player's installer runs, the player's files
// survive, and the version memory is never left behind the launcher. Root only (it makes
// the users and drops to them); a slow table, run in the main test build only.
#include <fcntl.h>
#include <grp.h>
#include <pwd.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/fault_points.h"
#include "core/settings.h"
#include "core/text.h"
#include "folder_snapshot.h"
#include "platform/system/user_places.h"
#include "program_fixture.h"

namespace fs = std::filesystem;

namespace {

constexpr char PlayerName[] = "talven-player";
constexpr char CoWriterName[] = "talven-cowriter";
constexpr char SharedGroupName[] = "talven-shared";
const std::vector<std::string> consentScript = {"wait window", "wait control", "wait window", "wait window"};

// The user's ids, made (with the shared group as a further group) when absent.
struct User {
    uid_t uid = 0;
    gid_t gid = 0;
};

User MakeUser(const char* name) {
    const std::string command = std::string("getent group ") + SharedGroupName + " >/dev/null || groupadd " +
                                SharedGroupName + "; id -u " + name + " >/dev/null 2>&1 || useradd -M -N -g " +
                                SharedGroupName + " -s /usr/sbin/nologin " + name;
    EXPECT_EQ(std::system(command.c_str()), 0) << command;
    const struct passwd* entry = getpwnam(name);
    return entry == nullptr ? User{} : User{entry->pw_uid, entry->pw_gid};
}

void ChangeOwner(const std::string& path, const User& user) {
    if (!fs::is_directory(fs::symlink_status(path))) {
        (void)lchown(path.c_str(), user.uid, user.gid);
        return;
    }
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
        (void)lchown(entry.path().c_str(), user.uid, user.gid);
    }
    (void)lchown(path.c_str(), user.uid, user.gid);
}

// Runs act as the co-writer in a child; with hold, the child stays (holding what it
// opened) until EndCoWriter. Its id, or -1 when act failed.
pid_t AsCoWriter(const User& coWriter, const std::function<bool()>& act, bool hold = false) {
    int ready[2];
    if (pipe(ready) != 0) return -1;
    const pid_t child = fork();
    if (child == 0) {
        close(ready[0]);
        const gid_t groups[] = {coWriter.gid};
        if (setgroups(1, groups) != 0 || setgid(coWriter.gid) != 0 || setuid(coWriter.uid) != 0) _exit(2);
        umask(002);
        const bool done = act();
        (void)write(ready[1], done ? "y" : "n", 1);
        if (!hold) _exit(done ? 0 : 1);
        for (;;) pause();
    }
    close(ready[1]);
    char byte = 0;
    const bool done = child > 0 && read(ready[0], &byte, 1) == 1 && byte == 'y';
    close(ready[0]);
    if (!hold && child > 0) waitpid(child, nullptr, 0);
    return done ? child : -1;
}

void EndCoWriter(pid_t child) {
    if (child <= 0) return;
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
}

// The entries of folder whose names begin with the launcher's kept names.
std::vector<std::string> KeptEntries(const std::string& folder) {
    std::vector<std::string> kept;
    for (const auto& entry : fs::directory_iterator(folder)) {
        const std::string name = entry.path().filename().string();
        if (name.starts_with(std::string(LauncherBundleName) + ".kept-")) kept.push_back(entry.path().string());
    }
    return kept;
}

class SecondUserTest : public ProgramTest {
protected:
    // The users and their group go with the table: nothing of it stays on the machine but
    // the sandbox, which the next test build's run clears.
    static void TearDownTestSuite() {
        ProgramTest::TearDownTestSuite();
        if (geteuid() != 0) return;
        // The sandbox given back to root first, so that no later user with the same ids owns it.
        const std::string sandboxFolder = fs::path(DefaultInstallFolder).parent_path().parent_path().string();
        for (const char* part : {"Apps", "tmp", "home", "run", "Installer", "bin"}) {
            if (fs::exists(fs::symlink_status(sandboxFolder + "/" + part))) ChangeOwner(sandboxFolder + "/" + part, User{});
        }
        const std::string command = std::string("userdel ") + PlayerName + " 2>/dev/null; userdel " + CoWriterName +
                                    " 2>/dev/null; groupdel " + SharedGroupName + " 2>/dev/null; true";
        (void)std::system(command.c_str());
    }

    void SetUp() override {
        if (geteuid() != 0) GTEST_SKIP() << "needs root to make and be the player and the co-writer";
        ProgramTest::SetUp();
        player = MakeUser(PlayerName);
        coWriter = MakeUser(CoWriterName);
        ASSERT_NE(player.uid, 0u);
        ASSERT_NE(coWriter.uid, 0u);
        folder = sandbox + "/Apps/";
        bundle = folder + LauncherBundleName;
        fs::remove_all(folder);
        fs::create_directories(folder);
        PlaceOldBundle(folder);
        oldBundle = Snapshot(bundle);
        for (const char* part : {"Apps", "tmp", "home", "run", "Installer", "bin"}) ChangeOwner(sandbox + "/" + part, player);
        chmod(folder.c_str(), 0775);  // the shared group may write, no sticky bit
        chmod((sandbox + "/bin/open").c_str(), 0755);
        wrapper = {"/usr/bin/setpriv", "--reuid=" + std::to_string(player.uid), "--regid=" + std::to_string(player.gid),
                   "--init-groups", "--"};
        ServeRelease("\"1.6\"");
    }

    // The memory of the player's installer.
    std::string Memory() const {
        return ReadTextFile(StateFilePath(StateFolder(), InstalledVersionsName));
    }

public:  // what the table's rows act on
    User player;
    User coWriter;
    std::string folder;
    std::string bundle;
    std::map<std::string, std::string> oldBundle;
};

struct SecondUserCase {
    const char* name;
    std::vector<std::string> faults;  // the first run's fault variables
    // What the co-writer does: before the first run (held: a holder's id to end after),
    // while it is held (TALVEN_FAULT_HOLD), or between the two runs.
    std::function<pid_t(SecondUserTest& test)> before;
    std::function<void(SecondUserTest& test)> whileHeld;
    std::function<void(SecondUserTest& test)> between;
    bool newInPlace;        // the launcher in place at the end is the new one, else the old one
    bool keptBeside;        // what the co-writer put in the launcher's place lies beside it, kept
    std::string keptFile;   // a file (relative to the kept entry, "" for the entry itself) and
    std::string keptText;   // its content in the kept entry
};

TEST_F(SecondUserTest, CoWriterNeverCostsThePlayerTheLauncherOrTheirFiles) {
    const std::vector<SecondUserCase> cases = {
        {"a readable file of the player's renamed to the lock's name and held locked by the co-writer", {},
         [](SecondUserTest& test) {
             WriteTextFile(test.folder + "README.txt", "read me\n");
             ChangeOwner(test.folder + "README.txt", test.player);
             chmod((test.folder + "README.txt").c_str(), 0644);
             const std::string lock = test.folder + ".TalvenInstaller-" + std::to_string(test.player.uid) + ".lock";
             const std::string readme = test.folder + "README.txt";
             return AsCoWriter(
                 test.coWriter,
                 [readme, lock] {
                     const int fd = open(readme.c_str(), O_RDONLY | O_CLOEXEC);
                     return fd >= 0 && flock(fd, LOCK_EX | LOCK_NB) == 0 && rename(readme.c_str(), lock.c_str()) == 0;
                 },
                 true);
         },
         nullptr, nullptr, true, false, "", ""},
        {"the launcher moved aside and the player's Keep/ moved into its name before the exchange",
         {FaultSetting("TALVEN_FAULT_HOLD", {FaultStep::PlaceNoted})},
         [](SecondUserTest& test) {
             WriteTextFile(test.folder + "Keep/saved.txt", "the player's\n");
             ChangeOwner(test.folder + "Keep", test.player);
             return pid_t{0};
         },
         [](SecondUserTest& test) {
             const std::string apps = test.folder;
             EXPECT_GT(AsCoWriter(test.coWriter,
                                  [apps] {
                                      return rename((apps + LauncherBundleName).c_str(), (apps + "Aside.app").c_str()) == 0 &&
                                             rename((apps + "Keep").c_str(), (apps + LauncherBundleName).c_str()) == 0;
                                  }),
                       0);
         },
         nullptr, true, true, "saved.txt", "the player's\n"},
        {"the swap's flush fails: the next run's recovery raises the memory",
         {FaultSetting("TALVEN_FAULT_FAIL", {FaultStep::SwapFlush})}, nullptr, nullptr, nullptr, true, false, "", ""},
        {"killed between the two renames, the co-writer touches the launcher's name",
         {"TALVEN_TWO_RENAME_SWAP=1", FaultSetting("TALVEN_FAULT_KILL", {FaultStep::Aside})}, nullptr, nullptr,
         [](SecondUserTest& test) {
             const std::string place = test.folder + LauncherBundleName;
             EXPECT_GT(AsCoWriter(test.coWriter,
                                  [place] {
                                      const int fd = open(place.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0664);
                                      return fd >= 0 && close(fd) == 0;
                                  }),
                       0);
         },
         false, true, "", ""},
    };
    const std::map<std::string, std::string> newBundle = SampleBundle();
    for (const SecondUserCase& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.name != cases.front().name) {
            TearDown();
            SetUp();
        }
        const pid_t holder = row.before ? row.before(*this) : 0;
        environment = row.faults;
        const std::string heldFile = sandbox + "/run/held";
        if (row.whileHeld) environment.push_back("TALVEN_FAULT_HOLD_FILE=" + heldFile);
        const pid_t first = Start(consentScript, {"1.5", folder});
        if (row.whileHeld) {
            ASSERT_TRUE(AwaitHeld(first, heldFile));
            row.whileHeld(*this);
            fs::remove(heldFile);
        }
        const ProgramRun run = Finish(first);
        EndCoWriter(holder);
        if (row.between) row.between(*this);
        const bool secondRun = !row.faults.empty() && !row.whileHeld;
        if (secondRun) {
            environment.clear();
            // Started for the version now in place or not: either way recovery runs first.
            const ProgramRun again = Run(consentScript, {"1.6", folder});
            EXPECT_EQ(again.exitStatus, 0);
        } else {
            EXPECT_EQ(run.exitStatus, 0);
            EXPECT_EQ(OperationsStartingWith(run, "alert"), std::vector<std::string>{});
        }
        EXPECT_EQ(Snapshot(bundle), row.newInPlace ? newBundle : oldBundle);
        const std::vector<std::string> kept = KeptEntries(folder);
        EXPECT_EQ(kept.size(), row.keptBeside ? 1u : 0u) << ReadTextFile(RunLogPath());
        if (row.keptBeside && kept.size() == 1) {
            EXPECT_EQ(ReadTextFile(row.keptFile.empty() ? kept[0] : kept[0] + "/" + row.keptFile), row.keptText);
        }
        EXPECT_EQ(Memory().find(LengthPrefixedField("version", "1.6")) != std::string::npos, row.newInPlace) << Memory();
        const std::string log = ReadTextFile(RunLogPath());
        EXPECT_EQ(log.find("moved beside the launcher to") != std::string::npos, row.keptBeside) << log;
    }
}

}  // namespace
