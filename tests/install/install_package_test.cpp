// The installation end to end: the runner executable (the installation with the scripted
// toolkit) in a sandbox, with the real unzip or a scripted stand-in and a fake "open",
// judged by the transcript, the sandbox's files, the recorded arguments and the exit status.
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#ifdef __linux__
#include <sys/mount.h>  // a small file system of the test's own
#endif

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <map>
#include <random>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "folder_snapshot.h"
#include "launcher_entries.h"
#include "launcher_info.h"
#include "install/process.h"
#include "log_lines.h"
#include "platform/places.h"
#ifdef __linux__
#include "power_cut_volume.h"
#endif
#include "sandbox.h"
#include "zip_writer.h"

// Runs the installer as a process of its own in a sandbox and judges it from outside: exit status,
// transcript of its window operations, files left behind and what the fake "open" recorded. A
// Scene lays out folders, archive and tools; its Install goes through RunInstallation, which
// builds the environment, forks, waits and parses the transcript into an Outcome. Table rows
// change a fresh Scene in their prepare step, then the test runs the installer and compares.
// Snapshots have to follow the last preparation, or the test's own writes would look like the
// installer's.
extern char** environ;

namespace {

#ifdef __linux__
/* A tmpfs of the size at the folder; false when it cannot be mounted (not root). */
bool MountTmpfs(const std::string& at, const char* size) {
    // Mounting needs root, so the user is asked about first and the mount is not even tried
    // otherwise. The size goes through as a tmpfs option such as "size=256k".
    return geteuid() == 0 && mount("tmpfs", at.c_str(), "tmpfs", 0, size) == 0;
}
void Unmount(const std::string& at) {
    // MNT_DETACH takes the mount out of the tree even while something still uses it, so a process
    // lingering in the folder cannot keep the sandbox from being cleared.
    umount2(at.c_str(), MNT_DETACH);
}
#else
// Elsewhere a test mounts no file system of its own: the rows that need one are skipped.
bool MountTmpfs(const std::string&, const char*) {
    return false;
}
void Unmount(const std::string&) {}
#endif

namespace fs = std::filesystem;

// What the parent may leave the program: it must install all the same.
struct Parent {
    // With SIGCHLD ignored the system reaps children by itself and waitpid fails with ECHILD, so a
    // program that does not restore the signal loses its children's exit statuses.
    bool childEndsIgnored = false;   // SIGCHLD ignored, which exec keeps
    // The lowest free number goes to the next file opened, so with 1 closed an unrelated file can
    // become standard output.
    bool outputClosed = false;       // descriptor 1 closed
    bool leakedDescriptor = false;   // descriptor 9 open without close-on-exec
    // Has an effect just when the tests run as root, since root passes most permission checks and
    // the rows about modes would prove nothing.
    bool unprivileged = false;       // run as a user whom modes stop (root's tests)
};

// Everything one run depends on. It is filled by position in Scene::Install and in the timing
// test, so a new field belongs at the end or those lists must change with it.
struct Installation {
    std::string installFolder;               // as given to the runner
    std::string archive;
    std::string tools;                       // the only PATH entry
    // When false, standard input is /dev/null and a read ends at once. When true, a read blocks,
    // so a program that waits for an answer there runs into the one-minute limit.
    bool inputOpen = false;                  // standard input an open pipe that never delivers
    std::vector<std::string> environment;    // further NAME=value
    std::string workingFolder = "/";         // the runner's current folder
    Parent parent = {};
};

// One line of the transcript: a time, an operation's name and the rest of the line. The rest keeps
// the space that followed the name, which is why the tests search arguments or look at their end
// instead of comparing them whole.
struct TranscriptEntry {
    double milliseconds;
    std::string operation;
    std::string arguments;
};

struct Outcome {
    int status = -1;  // exit status; -1 when the runner did not end by itself
    std::vector<TranscriptEntry> transcript;
};

std::vector<TranscriptEntry> ParseTranscript(const std::string& text) {
    std::vector<TranscriptEntry> entries;
    for (const std::string& line : Lines(text)) {
        std::istringstream stream(line);
        TranscriptEntry entry;
        // The two extractions stop at the space after the operation, and getline takes what is
        // left, spaces and quotes included. A line without arguments gives an empty string.
        stream >> entry.milliseconds >> entry.operation;
        std::getline(stream, entry.arguments);
        entries.push_back(entry);
    }
    return entries;
}

// The run log of an installation run in sandbox, where the system's routine places it for the
// HOME and XDG_STATE_HOME that RunInstallation gives the runner.
std::string RunnersLogPath(const Sandbox& sandbox) {
    return RunLogPathFor(ThisSystem(), sandbox.Path("home"), sandbox.Path("state").c_str());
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
    // The run log goes into the sandbox, never the user's.
    std::erase_if(environment, [](const std::string& text) {
        return text.starts_with("HOME=") || text.starts_with("XDG_STATE_HOME=");
    });
    fs::create_directories(sandbox.Path("home"));
    environment.push_back("HOME=" + sandbox.Path("home"));
    environment.push_back("XDG_STATE_HOME=" + sandbox.Path("state"));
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
        if (run.parent.outputClosed) close(STDOUT_FILENO);
        if (run.parent.childEndsIgnored) signal(SIGCHLD, SIG_IGN);
        if (run.parent.leakedDescriptor) dup2(nothing, 9);
        if (run.parent.unprivileged && geteuid() == 0) {
            const uid_t user = UnprivilegedUser();
            if (setgroups(0, nullptr) != 0 || setgid(static_cast<gid_t>(user)) != 0 || setuid(user) != 0) _exit(125);
        }
        if (chdir(run.workingFolder.c_str()) != 0) _exit(126);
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
    return outcome;
}

// The operations from the installing line on, one word each: "installing", "installed",
// "set-progress:VALUE", or the operation's name.
std::string InstallationShape(const std::vector<TranscriptEntry>& transcript) {
    // Turns a transcript into one comparable string. Entries before the first installing line are
    // left out, since "started" is still false; that line sets the flag before the append below
    // and so becomes the first word itself.
    std::string shape;
    bool started = false;
    for (const TranscriptEntry& entry : transcript) {
        std::string word = entry.operation;
        // The closing quote is part of the search, so the text has to end in these words
        // ("installing.."), not merely contain them.
        if (word == "set-text" && entry.arguments.find(" 설치 중..\"") != std::string::npos) {
            word = "installing";
            started = true;
        } else if (word == "set-text" && entry.arguments.find(" 설치 완료\"") != std::string::npos) {
            word = "installed";
        } else if (word == "set-progress") {
            // Takes what follows the last space: arguments ending in " 100" give
            // "set-progress:100".
            word += ":" + entry.arguments.substr(entry.arguments.rfind(' ') + 1);
        }
        // Keep-alive entries are left out because how often the event loop waits depends on the
        // unpacker's timing; the shape has to be the same from run to run.
        if (started && word != "keep-alive") shape += (shape.empty() ? "" : " ") + word;
    }
    return shape;
}

// The shape of a run whose unpacker's report came in blockCount blocks, and installed or
// failed.
std::string ExpectedShape(int blockCount, bool installed = true) {
    // One poll follows the progress line in any case, then one per block. ExpectedShape(1) is
    // "installing set-progress:100 poll poll installed poll release"; ExpectedShape(0, false) is
    // "installing set-progress:100 poll alert alert-dismissed release".
    std::string shape = "installing set-progress:100 poll";
    for (int i = 0; i < blockCount; ++i) shape += " poll";
    return shape + (installed ? " installed poll release" : " alert alert-dismissed release");
}

// Compares whole names, so "alert-dismissed" does not count as "alert". The comparison adds 0 or
// 1.
int CountOperations(const std::vector<TranscriptEntry>& transcript, const std::string& operation) {
    int count = 0;
    for (const TranscriptEntry& entry : transcript) count += entry.operation == operation;
    return count;
}

// The error box's line of the transcript; empty when there was none.
std::string AlertOf(const Outcome& outcome) {
    for (const TranscriptEntry& entry : outcome.transcript) {
        if (entry.operation == "alert") return entry.arguments;
    }
    return {};
}

// Recognises the installed line by the same text as InstallationShape; change both together. It
// returns a copy of the first match, whose time the pause test needs.
std::optional<TranscriptEntry> FindInstalled(const std::vector<TranscriptEntry>& transcript) {
    for (const TranscriptEntry& entry : transcript) {
        if (entry.operation == "set-text" && entry.arguments.find(" 설치 완료\"") != std::string::npos) return entry;
    }
    return std::nullopt;
}


// Six characters follow this in a staging folder's name. The tests also plant names that begin
// alike, too long a one and a player's folder, to show that the beginning alone does not make a
// folder the installer's.
constexpr char StagingPrefix[] = ".TalvenLauncher.app.staging-";
// Says that the installed client is as it was. ExpectFailure looks for it in the error box, next
// to the text naming what failed.
constexpr char Unchanged[] = "설치된 클라이언트는 그대로입니다.";

// The seed is fixed, so the bytes are the same on each run and a failing row can be repeated. A
// shorter request gives the beginning of a longer one.
std::string RandomBytes(size_t count) {
    std::mt19937 generator(1234);
    std::string bytes(count, '\0');
    for (char& byte : bytes) byte = static_cast<char>(generator());
    return bytes;
}

// The files of a launcher bundle that tells itself apart by tag.
std::map<std::string, std::string> LauncherFiles(const std::string& tag) {
    return {{"TalvenLauncher.app/Contents/Info.plist", LauncherInfoPlist(tag)},
            {"TalvenLauncher.app/Contents/MacOS/TalvenLauncher", "#!/bin/sh\n# " + tag + "\n"},
            {"TalvenLauncher.app/Contents/Resources/" + tag + ".txt", tag}};
}

// One installation's sandbox: install folder, archive, tools for PATH, records.
class Scene {
public:
    explicit Scene(const std::string& folderName = "My Apps")
        : installFolder(sandbox.Path(folderName) + "/"), bundle(installFolder + "TalvenLauncher.app") {
        MakeFolder(installFolder);
        MakeFolder(tools);
        MakeFolder(sandbox.Path("tmp"));
        MakeFolder(sandbox.Path("home"));  // the runs' HOME, given to the unprivileged user with the rest
        WriteFile(archive, "an archive the scripted unzips never read", 0600);
    }
    ~Scene() {
        if (mounted_) Unmount(*mounted_);
    }
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    // Puts the real unzip into the tools folder.
    void UseRealUnzip() {
        // Searches the test's own PATH, not the tools folder the runner will get. The assertion
        // leaves this helper alone, so a test without unzip goes on and its later checks fail as
        // well.
        const std::optional<std::string> unzip = FindOnPath("unzip");
        ASSERT_TRUE(unzip.has_value()) << "unzip is not installed";
        fs::create_symlink(*unzip, tools + "/unzip");
    }

    // Puts a shell-script unzip into the tools folder. Asked for a listing (-Z), it lists
    // one small entry; else it records its folder and arguments, then runs body. "$3" is
    // its destination.
    void UseScriptedUnzip(const std::string& body) {
        // Replaces whatever unzip the folder held, a link to the real one included.
        fs::remove(tools + "/unzip");
        // The listing branch exits before anything is recorded, so the record describes the
        // unpacking call. "pwd -P" gives the folder with links resolved, and ">" starts the record
        // afresh. The script's exit status is that of body, which lets a row decide how the
        // unpacker ends.
        WriteFile(tools + "/unzip",
                  "#!/bin/sh\nif [ \"$1\" = -Z ]; then\n"
                  "  printf '%s\\n' '-rw-r--r--  3.0 unx        1 tx stor 26-Dec-15 18:27 TalvenLauncher.app/Contents/Info.plist'\n"
                  "  exit 0\nfi\n"
                  "{ printf 'cwd %s\\n' \"$(pwd -P)\"; for a in \"$@\"; do printf 'arg %s\\n' \"$a\"; done; } > '" +
                      unzipRecord + "'\n" + body + "\n",
                  0755);
    }

    // The fake program appends to the file named by TALVEN_RECORD, which Install puts into the
    // runner's environment; so a record exists just when the runner passed its environment on and
    // started "open".
    void UseFakeOpen() { fs::create_symlink(FAKE_PROGRAM, tools + "/open"); }

    // Zips the files (path inside the archive -> content) into zipPath, stored or deflated;
    // files in a MacOS folder are executable.
    void MakeArchive(const std::map<std::string, std::string>& files, bool stored = false, std::string zipPath = {},
                     const std::string& zipOptions = {}) {
        // An empty path means the scene's own archive. Rows that need a second one, to swap in or
        // to plant beside it, name its place.
        if (zipPath.empty()) zipPath = archive;
        const std::string content = sandbox.Path("archive content");
        // Clears the files of an earlier call; a row often makes a second archive after the
        // default one, and leftovers would be packed into it.
        fs::remove_all(content);
        MakeFolder(content);
        for (const auto& [name, text] : files) {
            WriteFile(content + "/" + name, text, name.find("/MacOS/") != std::string::npos ? 0755 : 0644);
        }
        // zip adds to an archive that already exists, so old entries would survive; and the
        // constructor's placeholder text is no archive that zip could add to.
        fs::remove(zipPath);
        // The paths stand between single quotes, so spaces and double quotes in them are fine but
        // a single quote would end them early. With stored set the option becomes "-qr0", which
        // keeps file contents readable as plain bytes in the archive.
        const std::string command =
            "cd '" + content + "' && zip -qr" + (stored ? "0" : "") + " " + zipOptions + " '" + zipPath + "' . && chmod 600 '" +
            zipPath + "'";
        ASSERT_EQ(std::system(command.c_str()), 0);
    }

    // A small file system of its own for the install folder; false when it cannot be
    // mounted (not root). Unmounted when the scene ends.
    bool MountSmallFileSystem(const std::string& at, const char* size) {
        // The folder is the mount point and must exist first. mounted_ is set after success alone,
        // so the destructor never detaches something this scene did not mount. It remembers one
        // place: a second mount in the same scene would replace it.
        MakeFolder(at);
        if (!MountTmpfs(at, size)) return false;
        mounted_ = at;
        return true;
    }

    // A volume at at whose flushes go file by file (power_cut_fs on FUSE), its live tree
    // beside it in live; false when it cannot be mounted (not root, not Linux). Unmounted
    // when the scene ends.
    bool MountFileByFileVolume(const std::string& live, const std::string& at) {
#ifdef __linux__
        return powerCut_.Mount(live, at).empty();
#else
        (void)live;
        (void)at;
        return false;
#endif
    }

    // The folder is passed separately from installFolder so that a test can hand over the same
    // folder in another form, relative or without its slash, and still check the absolute one.
    Outcome Install(const std::string& folderArgument, const std::vector<std::string>& environment = {},
                    const std::string& workingFolder = "/", const Parent& parent = {}) {
        // Tells the fake "open" where to record; the row's own variables follow it.
        std::vector<std::string> variables = {"TALVEN_RECORD=" + openRecord};
        variables.insert(variables.end(), environment.begin(), environment.end());
        return RunInstallation(sandbox, {folderArgument, archive, tools, false, variables, workingFolder, parent});
    }
    Outcome Install() { return Install(installFolder); }

    // Must stay the first member: members are initialised in the order they are declared, and the
    // paths below are made with sandbox.Path, whatever order the constructor's list has.
    Sandbox sandbox;
    // A row that moves the install folder has to set bundle as well, since bundle was computed
    // once from the first value.
    std::string installFolder;  // ends with "/"
    std::string bundle;
    const std::string archive = sandbox.Path("tmp/TALVEN.zip");
    const std::string tools = sandbox.Path("tools");
    const std::string openRecord = sandbox.Path("open-record");
    const std::string unzipRecord = sandbox.Path("unzip-record");

private:
    std::optional<std::string> mounted_;
#ifdef __linux__
    PowerCutVolume powerCut_;  // after sandbox: unmounted before the sandbox goes
#endif
};

// A failed installation: one error box saying what failed and that the client is
// unchanged, no installed line, no "open", no staging folder, the archive gone (unless
// another file took its name, which is not the installation's to remove).
void ExpectFailure(const Scene& scene, const Outcome& outcome, const std::string& what, const std::string& row,
                   bool archiveReplaced) {
    // A failed installation still ends with 0: the player has been told by the error box, and
    // another status would mean the runner itself broke down.
    EXPECT_EQ(outcome.status, 0) << "row: " << row;
    EXPECT_EQ(CountOperations(outcome.transcript, "alert"), 1) << "row: " << row;
    const std::string alert = AlertOf(outcome);
    // The box's title, "error", with its quotes, so that the word inside the message would not be
    // enough.
    EXPECT_NE(alert.find("\"오류\""), std::string::npos) << "row: " << row << ": " << alert;
    EXPECT_NE(alert.find(what), std::string::npos) << "row: " << row << ": " << alert;
    EXPECT_NE(alert.find(Unchanged), std::string::npos) << "row: " << row << ": " << alert;
    EXPECT_FALSE(FindInstalled(outcome.transcript).has_value()) << "row: " << row;
    // The fake program creates this file as soon as it runs, so its absence shows that nothing was
    // opened.
    EXPECT_FALSE(fs::exists(scene.openRecord)) << "row: " << row << ": open must not be started";
    EXPECT_EQ(StagingFolders(scene.installFolder), std::vector<std::string>{}) << "row: " << row;
    // symlink_status looks at the name itself, so a link in the archive's place counts as present
    // even if it leads nowhere.
    EXPECT_EQ(fs::exists(fs::symlink_status(scene.archive)), archiveReplaced) << "row: " << row;
}

// One way to fail. Prepare runs on a scene that already has a good archive and, save for one row,
// its tools, so a row undoes or replaces just what it is about.
struct FailureCase {
    const char* name;
    std::function<bool(Scene&)> prepare;  // may change the install folder's path; false: not here
    std::string what;                     // a part of the error box's text
    // An "@" stands for the sandbox's folder, which is not known until the row's scene exists.
    std::vector<std::string> environment = {};
    bool archiveReplaced = false;  // another file takes the archive's name after its check
};

TEST(InstallationFailure, LeavesTheInstalledClientAsItWas) {
    const std::string intruder = "the intruder's";
    const std::vector<FailureCase> cases = {
        {"damaged archive: random bytes of the announced size",
         [](Scene& scene) { WriteFile(scene.archive, RandomBytes(20000), 0600); return true; }, "손상"},
        {"an entry failing its CRC half-way",
         [](Scene& scene) {
             std::map<std::string, std::string> files = LauncherFiles("new");
             files["TalvenLauncher.app/Contents/Resources/a-data.txt"] = std::string(4000, 'a') + "FLIP" + std::string(4000, 'a');
             files["TalvenLauncher.app/Contents/Resources/z-data.txt"] = "after the damaged entry";
             scene.MakeArchive(files, true);
             std::string bytes = ReadFile(scene.archive);
             bytes[bytes.find("FLIP")] = 'X';
             WriteFile(scene.archive, bytes, 0600);
             return true;
         },
         "손상"},
        {"unzip not on PATH", [](Scene&) { return true; }, "unzip"},
        {"the swap fails: the bundle in place is a mount point",
         [](Scene& scene) { return scene.MountSmallFileSystem(scene.bundle, "size=256k"); }, "바꾸지 못했습니다"},
        {"archive swapped after the check",
         [intruder](Scene& scene) {
             scene.MakeArchive(LauncherFiles(intruder), false, scene.sandbox.Path("intruder.zip"));
             return true;
         },
         "바뀌어", {"TALVEN_SWAP_ARCHIVE=@intruder.zip"}, true},
        {"NAME.zip planted beside a damaged archive",
         [intruder](Scene& scene) {
             scene.MakeArchive(LauncherFiles(intruder), false, scene.archive + ".zip");
             WriteFile(scene.archive, RandomBytes(20000), 0600);
             return true;
         },
         "손상"},
        {"install folder missing",
         [](Scene& scene) {
             scene.installFolder = scene.sandbox.Path("missing parent/Apps/");
             scene.bundle = scene.installFolder + "TalvenLauncher.app";
             return true;
         },
         "설치 폴더"},
        {"archive without the bundle",
         [](Scene& scene) {
             scene.MakeArchive({{"README.txt", "no bundle here"}});
             return true;
         }, "런처"},
        {"bundle without its launcher program",
         [](Scene& scene) {
             scene.MakeArchive({{"TalvenLauncher.app/Contents/Info.plist", LauncherInfoPlist("new")}});
             return true;
         }, "런처"},
    };
    for (const FailureCase& row : cases) {
        Scene scene;
        scene.MakeArchive(LauncherFiles("new"));
        scene.UseFakeOpen();
        if (std::string(row.name) != "unzip not on PATH") scene.UseRealUnzip();
        if (!row.prepare(scene)) {
            std::printf("row skipped, it needs root and a file system of its own: %s\n", row.name);
            continue;
        }
        if (fs::exists(fs::path(scene.installFolder).parent_path())) {
            for (const auto& [name, content] : LauncherFiles("old")) {
                WriteFile(scene.installFolder + name, content, name.find("/MacOS/") != std::string::npos ? 0755 : 0644);
            }
        }
        const std::map<std::string, std::string> before = Snapshot(scene.bundle);
        std::vector<std::string> environment = row.environment;
        for (std::string& variable : environment) {
            const size_t at = variable.find('@');
            if (at != std::string::npos) variable = variable.substr(0, at) + scene.sandbox.Path(variable.substr(at + 1));
        }
        const Outcome outcome = scene.Install(scene.installFolder, environment);
        ExpectFailure(scene, outcome, row.what, row.name, row.archiveReplaced);
        EXPECT_EQ(Snapshot(scene.bundle), before) << "row: " << row.name;
        if (std::string(row.name) == "install folder missing") {
            EXPECT_FALSE(fs::exists(scene.sandbox.Path("missing parent"))) << "nothing is created";
        }
    }
}

// A standard account (the unprivileged user, in no group but its own) and an install folder
// of root's it may not write: where root's group may write (as admin may write macOS's
// /Applications, root:admin 0775) the box asks for an administrator's account; where only
// root may, it says only that the folder cannot be written. Either way the run log names the
// folder's owner, group and mode, and the installed client stays as it was.
TEST(InstallationFailure, AStandardAccountIsToldWhatWouldLetItWrite) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as a standard account";
    const struct {
        const char* name;
        mode_t mode;
        const char* what;
        const char* logged;
    } cases[] = {
        {"root's folder its group may write", 0775, "관리자 계정으로 로그인한 뒤 다시 실행해 주세요",
         "mode 0775, writable only by root and its group, the user in neither"},
        {"root's folder only root may write", 0755, "설치 폴더에 쓸 수 없어", "mode 0755, another user's"},
    };
    for (const auto& row : cases) {
        Scene scene;
        scene.MakeArchive(LauncherFiles("new"));
        scene.UseFakeOpen();
        scene.UseRealUnzip();
        for (const auto& [name, content] : LauncherFiles("old")) {
            WriteFile(scene.installFolder + name, content, name.find("/MacOS/") != std::string::npos ? 0755 : 0644);
        }
        GiveToUnprivilegedUser(scene.sandbox.Path(""));
        ASSERT_EQ(chown(scene.installFolder.c_str(), 0, 0), 0);
        ASSERT_EQ(chmod(scene.installFolder.c_str(), row.mode), 0);
        const std::map<std::string, std::string> before = Snapshot(scene.bundle);
        const Outcome outcome = scene.Install(scene.installFolder, {}, "/", {.unprivileged = true});
        ExpectFailure(scene, outcome, row.what, row.name, false);
        EXPECT_EQ(Snapshot(scene.bundle), before) << "row: " << row.name;
        const std::string log = ReadFile(RunnersLogPath(scene.sandbox));
        EXPECT_NE(log.find("owner root (0), group root (0), " + std::string(row.logged)), std::string::npos)
            << "row: " << row.name << ": " << log;
    }
}

// How the install folder reaches the installation.
enum class FolderForm { WithSlash, WithoutSlash, Relative };

// One form of install folder or of what stands in the bundle's place. The new bundle has to arrive
// in each; check adds what could go wrong in that form alone.
struct SuccessCase {
    const char* name;
    std::string folderName;  // inside the sandbox
    FolderForm form;
    std::function<void(Scene&)> prepare;  // before the run, with the archive of the new bundle made
    std::function<void(Scene&)> check;    // after the run, besides the common checks
};

TEST(Installation, PutsTheNewBundleInPlaceWhateverTheFolder) {
    const auto placeOldBundle = [](Scene& scene) {
        for (const auto& [name, content] : LauncherFiles("old")) WriteFile(scene.installFolder + name, content);
    };
    const std::vector<SuccessCase> cases = {
        {"first installation, folder with spaces", "My Apps", FolderForm::WithSlash, [](Scene&) {}, [](Scene&) {}},
        {"over an old bundle", "Apps", FolderForm::WithSlash, placeOldBundle,
         [](Scene& scene) { EXPECT_FALSE(fs::exists(scene.bundle + "/Contents/Resources/old.txt")); }},
        {"folder without its final slash", "Apps", FolderForm::WithoutSlash, placeOldBundle,
         [](Scene& scene) {
             EXPECT_FALSE(fs::exists(scene.bundle + "/Contents/Resources/old.txt"));
             EXPECT_FALSE(fs::exists(scene.sandbox.Path("AppsTalvenLauncher.app")));
         }},
        {"relative folder", "Relative Apps", FolderForm::Relative, placeOldBundle,
         [](Scene& scene) { EXPECT_FALSE(fs::exists(scene.installFolder + "Relative Apps")); }},
        {"folder with a double quote", "Apps \"quoted\"", FolderForm::WithSlash, placeOldBundle, [](Scene&) {}},
        {"folder with options in its name", "Apps\" -x \"*\" -d \"elsewhere", FolderForm::WithSlash, placeOldBundle,
         [](Scene& scene) { EXPECT_FALSE(fs::exists(scene.sandbox.Path("elsewhere"))); }},
        {"bundle in place is a link",
         "Apps", FolderForm::WithSlash,
         [](Scene& scene) {
             const std::string elsewhere = scene.sandbox.Path("elsewhere/TalvenLauncher.app");
             for (const auto& [name, content] : LauncherFiles("old")) WriteFile(scene.sandbox.Path("elsewhere/") + name, content);
             fs::create_symlink(elsewhere, scene.bundle);
         },
         [](Scene& scene) {
             EXPECT_FALSE(fs::is_symlink(scene.bundle)) << "the link is replaced, not written through";
             const std::string elsewhere = scene.sandbox.Path("elsewhere/TalvenLauncher.app");
             EXPECT_EQ(ReadFile(elsewhere + "/Contents/Info.plist"), LauncherInfoPlist("old"));
             EXPECT_FALSE(fs::exists(elsewhere + "/Contents/Resources/new.txt"));
         }},
        {"a plain file in the bundle's place", "Apps", FolderForm::WithSlash,
         [](Scene& scene) { WriteFile(scene.bundle, "a file, not a bundle"); }, [](Scene&) {}},
    };
    for (const SuccessCase& row : cases) {
        Scene scene(row.folderName);
        scene.UseRealUnzip();
        scene.UseFakeOpen();
        scene.MakeArchive(LauncherFiles("new"));
        row.prepare(scene);
        std::string argument = scene.installFolder;
        std::string workingFolder = "/";
        if (row.form == FolderForm::WithoutSlash) argument.pop_back();
        if (row.form == FolderForm::Relative) {
            argument = row.folderName;
            workingFolder = scene.sandbox.Path("");
        }
        const Outcome outcome = scene.Install(argument, {}, workingFolder);
        EXPECT_EQ(outcome.status, 0) << "row: " << row.name;
        EXPECT_EQ(AlertOf(outcome), "") << "row: " << row.name;
        EXPECT_TRUE(FindInstalled(outcome.transcript).has_value()) << "row: " << row.name;
        EXPECT_EQ(ReadFile(scene.bundle + "/Contents/Info.plist"), LauncherInfoPlist("new")) << "row: " << row.name;
        EXPECT_TRUE(fs::is_regular_file(scene.bundle + "/Contents/MacOS/TalvenLauncher")) << "row: " << row.name;
        EXPECT_EQ(StagingFolders(scene.installFolder), std::vector<std::string>{}) << "row: " << row.name;
        EXPECT_TRUE(fs::is_regular_file(scene.archive)) << "row: " << row.name << ": the archive stays";
        const std::string record = AwaitRecord(scene.openRecord);
        EXPECT_EQ(RecordValues(record, "arg"), std::vector<std::string>{scene.bundle}) << "row: " << row.name;
        EXPECT_EQ(RecordValues(record, "cwd"), std::vector<std::string>{scene.installFolder.substr(0, scene.installFolder.size() - 1)})
            << "row: " << row.name;
        row.check(scene);
    }
}

// The timing and the hand-off of a successful installation: the installed line is shown
// for 100 ms of the toolkit's clock before the poll and for 1000 more before "open", which
// gets the bundle alone, in the install folder, and outlives us (by two seconds, so that a
// slow exit under a sanitizer cannot outlast it).
TEST(Installation, OpensTheLauncherAfterThePauses) {
    Scene scene;
    scene.UseRealUnzip();
    scene.UseFakeOpen();
    scene.MakeArchive(LauncherFiles("new"));
    const Outcome outcome = RunInstallation(scene.sandbox, {scene.installFolder, scene.archive, scene.tools, true,
                                                            {"TALVEN_RECORD=" + scene.openRecord, "TALVEN_RECORD_DELAY=2000"}});
    const bool openDoneAtExit = ReadFile(scene.openRecord).find("\ndone\n") != std::string::npos;
    EXPECT_EQ(outcome.status, 0);
    EXPECT_FALSE(openDoneAtExit);

    // The unpacker's report is read in blocks with a poll after each block.
    const std::string shape = InstallationShape(outcome.transcript);
    EXPECT_EQ(shape.rfind("installing set-progress:100 poll poll", 0), 0u) << shape;
    EXPECT_EQ(shape.substr(shape.find(" installed")), " installed poll release") << shape;

    const std::string record = AwaitRecord(scene.openRecord);
    EXPECT_EQ(RecordValues(record, "arg"), std::vector<std::string>{scene.bundle});

    // The scripted toolkit's clock moves by a pause's length exactly, without waiting;
    // starting "open" is a real wait, which moves it on by what it took.
    const auto installed = std::find_if(outcome.transcript.begin(), outcome.transcript.end(), [](const TranscriptEntry& entry) {
        return entry.operation == "set-text" && entry.arguments.ends_with(" 설치 완료\"");
    });
    ASSERT_EQ(outcome.transcript.end() - installed, 3) << shape;  // installed, poll, release
    EXPECT_NEAR(installed[1].milliseconds - installed[0].milliseconds, 100.0, 0.0005);
    EXPECT_GE(installed[2].milliseconds - installed[0].milliseconds, 1100.0 - 0.0005);
}

// A file in the old bundle that cannot be deleted does not stop the update: the new
// bundle is in place, and what remains of the old one waits in a staging folder, which
// the next installation removes once it can.
TEST(Installation, UndeletableFileInTheOldBundleStaysBehindTheNewBundle) {
    Scene scene;
    scene.UseRealUnzip();
    scene.UseFakeOpen();
    scene.MakeArchive(LauncherFiles("new"));
    for (const auto& [name, content] : LauncherFiles("old")) WriteFile(scene.installFolder + name, content);
    const std::string stubborn = scene.bundle + "/Contents/Resources/old.txt";
    const std::string resources = scene.bundle + "/Contents/Resources";
    // Root deletes anything in a read-only folder: mark the file immutable instead.
    const bool root = geteuid() == 0;
    if (root) {
        if (std::system(("chattr +i '" + stubborn + "' 2>/dev/null").c_str()) != 0) GTEST_SKIP() << "no chattr here";
    } else {
        chmod(resources.c_str(), 0555);
    }
    const Outcome outcome = scene.Install();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_EQ(AlertOf(outcome), "");
    EXPECT_EQ(ReadFile(scene.bundle + "/Contents/Info.plist"), LauncherInfoPlist("new"));
    EXPECT_EQ(RecordValues(AwaitRecord(scene.openRecord), "arg"), std::vector<std::string>{scene.bundle});
    const std::vector<std::string> left = StagingFolders(scene.installFolder);
    ASSERT_EQ(left.size(), 1u);
    const std::string leftOver = scene.installFolder + left[0] + "/unpacked/TalvenLauncher.app/Contents/Resources";
    EXPECT_EQ(ReadFile(leftOver + "/old.txt"), "old");

    if (root) {
        EXPECT_EQ(std::system(("chattr -i '" + leftOver + "/old.txt'").c_str()), 0);
    } else {
        chmod(leftOver.c_str(), 0755);
    }
    fs::remove(scene.openRecord);
    EXPECT_EQ(scene.Install().status, 0);
    EXPECT_EQ(StagingFolders(scene.installFolder), std::vector<std::string>{});
    EXPECT_EQ(ReadFile(scene.bundle + "/Contents/Info.plist"), LauncherInfoPlist("new"));
}

// What an installation ended half-way leaves is put right by the next one, whether that
// one succeeds or fails.
TEST(Installation, RecoversFromAnInterruptedInstallation) {
    struct Row {
        const char* name;
        bool bundleInPlace;  // else the old bundle waits aside, between the two renames
        bool archiveGood;
    };
    const std::vector<Row> rows = {
        {"killed while unpacking, next one succeeds", true, true},
        {"killed while unpacking, next one fails", true, false},
        {"killed between the renames, next one succeeds", false, true},
        {"killed between the renames, next one fails", false, false},
    };
    for (const Row& row : rows) {
        Scene scene;
        scene.UseRealUnzip();
        scene.UseFakeOpen();
        scene.MakeArchive(LauncherFiles("new"));
        if (!row.archiveGood) WriteFile(scene.archive, RandomBytes(5000), 0600);
        // As a run ended half-way left it: marked, mode 0700.
        const std::string stale = scene.installFolder + StagingPrefix + "a1B2c3";
        WriteFile(stale + "/unpacked/TalvenLauncher.app/Contents/Info.plist", "half unpacked");
        WriteFile(stale + "/mark", "TalvenInstaller staging folder\n", 0600);
        const std::string oldHome = row.bundleInPlace ? scene.bundle : stale + "/TalvenLauncher.app";
        for (const auto& [name, content] : LauncherFiles("old")) {
            WriteFile(oldHome + name.substr(std::string("TalvenLauncher.app").size()), content);
        }
        chmod(stale.c_str(), 0700);
        // Not ours by name: left alone.
        const std::string otherName = scene.installFolder + StagingPrefix + "toolong1";
        WriteFile(otherName + "/keep.txt", "keep");
        const std::map<std::string, std::string> old = Snapshot(oldHome);

        const Outcome outcome = scene.Install();
        EXPECT_EQ(outcome.status, 0) << "row: " << row.name;
        EXPECT_FALSE(fs::exists(stale)) << "row: " << row.name;
        EXPECT_EQ(ReadFile(otherName + "/keep.txt"), "keep") << "row: " << row.name;
        if (row.archiveGood) {
            EXPECT_EQ(ReadFile(scene.bundle + "/Contents/Info.plist"), LauncherInfoPlist("new")) << "row: " << row.name;
        } else {
            EXPECT_EQ(Snapshot(scene.bundle), old) << "row: " << row.name << ": the old bundle is back, unchanged";
            EXPECT_NE(AlertOf(outcome), "") << "row: " << row.name;
        }
        fs::remove_all(otherName);
        EXPECT_EQ(StagingFolders(scene.installFolder), std::vector<std::string>{}) << "row: " << row.name;
    }
}

// A staging folder of another user is never touched.
TEST(Installation, LeavesOtherUsersStagingFoldersAlone) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to make a folder of another user";
    Scene scene;
    scene.UseRealUnzip();
    scene.UseFakeOpen();
    scene.MakeArchive(LauncherFiles("new"));
    const std::string theirs = scene.installFolder + StagingPrefix + "x1Y2z3";
    WriteFile(theirs + "/TalvenLauncher.app/Contents/Info.plist", "theirs");
    WriteFile(theirs + "/mark", "TalvenInstaller staging folder\n", 0600);
    chmod(theirs.c_str(), 0700);  // in every other way a staging folder of ours
    ASSERT_EQ(chown((theirs + "/mark").c_str(), 4242, 4242), 0);
    ASSERT_EQ(chown(theirs.c_str(), 4242, 4242), 0);
    EXPECT_EQ(scene.Install().status, 0);
    EXPECT_EQ(ReadFile(theirs + "/TalvenLauncher.app/Contents/Info.plist"), "theirs");
    EXPECT_EQ(ReadFile(scene.bundle + "/Contents/Info.plist"), LauncherInfoPlist("new"));
}

// One way an unpacker can report and end. The report's blocks decide the number of polls; success
// needs both status 0 and a complete bundle, and rows exist that miss one of the two.
struct UnpackerCase {
    const char* name;
    std::string body;  // what the scripted unzip does after recording
    int blocks;        // blocks its report comes in: lines written at once are one
    bool installed;    // whether it leaves a complete bundle and status 0
    bool quiet;        // whether it is quiet for a while, the window served meanwhile
};

// The scripted unzip's way to leave a complete bundle at its destination "$3".
constexpr char MakeBundle[] =
    "b=\"$3/TalvenLauncher.app/Contents\"; /bin/mkdir -p \"$b/MacOS\"; "
    "printf '<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>TalvenLauncher</string></dict></plist>' "
    "> \"$b/Info.plist\"; "
    "printf '#!/bin/sh\\n' > \"$b/MacOS/TalvenLauncher\"; /bin/chmod 755 \"$b/MacOS/TalvenLauncher\"; ";

TEST(Installation, PollsOncePerBlockOfTheUnpackersReportAndJudgesItsEnd) {
    const std::string make = MakeBundle;
    const std::vector<UnpackerCase> cases = {
        {"no output", make + "exit 0", 0, true, false},
        {"three lines at once", make + "printf 'Archive: x\\n  inflating: a\\n  inflating: b\\n'", 1, true, false},
        {"lines ending in CR LF", make + "printf 'one\\r\\ntwo\\r\\n'", 1, true, false},
        // The last line is complete only once the output has ended: a block of its own.
        {"last line without line feed", make + "printf 'one\\ntwo'", 2, true, false},
        {"lines across pauses",
         make + "printf 'one\\n'; /bin/sleep 0.2; printf 'two\\n'; /bin/sleep 0.2; printf 'three\\n'", 3, true, true},
        {"quiet, then done", make + "/bin/sleep 0.3", 0, true, true},
        {"failure status after a bundle", make + "printf 'error: damaged archive\\n'; exit 9", 1, false, false},
        {"ended by a signal", make + "printf 'one\\n'; kill -9 $$", 1, false, false},
        {"status 0 without a bundle", "printf 'one\\n'", 1, false, false},
    };
    for (const UnpackerCase& row : cases) {
        Scene scene;
        scene.UseFakeOpen();
        scene.UseScriptedUnzip(row.body);
        for (const auto& [name, content] : LauncherFiles("old")) WriteFile(scene.installFolder + name, content);
        const std::map<std::string, std::string> old = Snapshot(scene.bundle);
        // A window event made while the unpacker is quiet: the installation waits in the
        // event loop, which takes it, and the next poll reads it.
        const std::string script = scene.sandbox.Path("script");
        WriteFile(script, row.quiet ? "alive window\n" : "");
        const Outcome outcome = scene.Install(scene.installFolder, {"TALVEN_SCRIPT=" + script});
        EXPECT_EQ(outcome.status, 0) << "row: " << row.name;
        EXPECT_EQ(InstallationShape(outcome.transcript), ExpectedShape(row.blocks, row.installed)) << "row: " << row.name;
        if (row.quiet) {
            EXPECT_EQ(CountOperations(outcome.transcript, "keep-alive"), 1) << "row: " << row.name;
            const bool read = std::any_of(outcome.transcript.begin(), outcome.transcript.end(),
                                          [](const TranscriptEntry& entry) {
                                              return entry.operation == "poll" && entry.arguments.ends_with("window");
                                          });
            EXPECT_TRUE(read) << "row: " << row.name << ": the event made while unzip was quiet was never read";
        }
        EXPECT_EQ(row.installed, !fs::exists(scene.bundle + "/Contents/Resources/old.txt")) << "row: " << row.name;
        if (!row.installed) {
            EXPECT_EQ(Snapshot(scene.bundle), old) << "row: " << row.name;
        }
        EXPECT_EQ(StagingFolders(scene.installFolder), std::vector<std::string>{}) << "row: " << row.name;
        if (row.installed) {
            EXPECT_EQ(RecordValues(AwaitRecord(scene.openRecord), "arg"), std::vector<std::string>{scene.bundle})
                << "row: " << row.name;
        } else {
            EXPECT_FALSE(fs::exists(scene.openRecord)) << "row: " << row.name;
        }

        // unzip reads the opened archive through its descriptor, into the staging folder,
        // in the install folder.
        const std::string unzipRecord = ReadFile(scene.unzipRecord);
        const std::vector<std::string> arguments = RecordValues(unzipRecord, "arg");
        ASSERT_EQ(arguments.size(), 4u) << "row: " << row.name;
        EXPECT_EQ(arguments[0], "-n");
        EXPECT_EQ(arguments[1], "-d");
        // Named from the install folder, the unpacker's working folder.
        EXPECT_TRUE(arguments[2].starts_with(StagingPrefix)) << arguments[2];
        EXPECT_TRUE(arguments[2].ends_with("/unpacked")) << arguments[2];
        EXPECT_TRUE(arguments[3].starts_with("/dev/fd/")) << arguments[3];
        EXPECT_EQ(RecordValues(unzipRecord, "cwd"),
                  std::vector<std::string>{scene.installFolder.substr(0, scene.installFolder.size() - 1)});
    }
}

TEST(Installation, ArchiveOthersCanWriteIsNotUnpacked) {
    Scene scene;
    // This unzip would leave a complete bundle, so if the archive's mode were not looked at, the
    // installation would succeed and the test would notice.
    scene.UseScriptedUnzip(MakeBundle);
    scene.UseFakeOpen();
    WriteFile(scene.archive, "an archive", 0666);
    const Outcome outcome = scene.Install();
    EXPECT_EQ(outcome.status, 0);
    EXPECT_NE(AlertOf(outcome).find(Unchanged), std::string::npos);
    EXPECT_FALSE(fs::exists(scene.unzipRecord)) << "unzip must not be started";
    EXPECT_FALSE(fs::exists(scene.openRecord)) << "open must not be started";
    EXPECT_EQ(ReadFile(scene.archive), "an archive") << "a file others could write is not ours to delete";
}

// An "open" that is not there, or that the system cannot start: the run ends as on
// success, and its log says which and why.
TEST(Installation, OpenNotFoundOrNotStartedEndsNormallySayingWhy) {
    struct Row {
        const char* name;
        const char* open;  // the tools folder's "open", or nullptr for none
        std::string logged;
    };
    const std::vector<Row> rows = {
        {"no open along PATH", nullptr,
         "installation: launcher not opened, no program \"open\" along PATH's absolute entries"},
        {"an open the system cannot run", "\x7f" "ELF but nothing of a program",
         "installation: launcher not opened, \"{*}/tools/open\" could not be started: Exec format error"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        Scene scene;
        scene.UseScriptedUnzip(std::string(MakeBundle) + "printf 'one\\n'");
        if (row.open != nullptr) WriteFile(scene.tools + "/open", row.open, 0755);
        const Outcome outcome = scene.Install();
        EXPECT_EQ(outcome.status, 0);
        EXPECT_EQ(InstallationShape(outcome.transcript), ExpectedShape(1));
        std::vector<std::string> lines;
        std::istringstream log(ReadFile(RunnersLogPath(scene.sandbox)));
        for (std::string line; std::getline(log, line);) {
            if (line.find(" installation: launcher ") != std::string::npos) lines.push_back(line.substr(line.find(' ') + 1));
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_TRUE(MatchesPattern(lines[0], row.logged)) << lines[0];
    }
}

// Everything in the sandbox but the install folder's top folder and the files the run
// itself writes (its run log in the home or state folder among them): what an installation
// must never change.
std::map<std::string, std::string> OutsideTheInstallFolder(const Scene& scene) {
    const std::string root = scene.sandbox.Path("");
    const std::string installTop = fs::relative(scene.installFolder, root).begin()->string();
    std::map<std::string, std::string> tree = Snapshot(root);
    std::erase_if(tree, [&](const auto& entry) {
        const std::string top = fs::path(entry.first).begin()->string();
        for (const std::string& own : {installTop, std::string("transcript"), std::string("runner-output"),
                                       std::string("open-record"), std::string("home"), std::string("state"), std::string("tmp"),
                                       std::string(".")}) {
            if (top == own) return true;
        }
        return false;
    });
    return tree;
}

// What an archive's modes must not carry into the install folder: folders the user
// cannot enter or change, anything others may write, setuid and setgid bits.
std::vector<std::string> UnsafeModes(const std::string& bundle) {
    std::vector<std::string> unsafe;
    for (const auto& entry : fs::recursive_directory_iterator(bundle)) {
        struct stat status;
        // Links are passed over, as their own mode bits protect nothing. lstat, unlike stat, does
        // not report the target's mode in their place.
        if (lstat(entry.path().c_str(), &status) != 0 || S_ISLNK(status.st_mode)) continue;
        // The owner needs read, write and search together: 0500 & 0700 is 0500, not 0700, so such
        // a folder counts as closed. A file is not held to this, just to the bits on the next
        // line, where 0664 fails for its group's write bit.
        const bool folderClosed = S_ISDIR(status.st_mode) && (status.st_mode & S_IRWXU) != S_IRWXU;
        if (folderClosed || (status.st_mode & (S_IWGRP | S_IWOTH | S_ISUID | S_ISGID)) != 0) {
            unsafe.push_back(entry.path().string());
        }
    }
    return unsafe;
}

// One hostile or unusual circumstance. Failure decides which half of the checks applies: nullptr
// asks for a good installation, a text for that error with the old bundle unchanged. The fields
// are filled by position, so their order counts.
struct InstallationCase {
    const char* name;
    std::function<bool(Scene&)> prepare;  // writes the archive, may change the scene; false: not here
    std::vector<std::string> environment = {};
    Parent parent = {};
    const char* failure = nullptr;        // a part of the error box's text; nullptr: it installs
    bool archiveKept = false;             // after a failure
    std::function<void(Scene&)> check = [](Scene&) {};
};

// Resource files with Korean names: composed (as typed on most systems) and decomposed
// (as the Mac's older file systems wrote them), each holding its own name.
std::map<std::string, std::string> KoreanResources() {
    const std::string composed = "\xEC\x84\xA4\xEB\xAA\x85.txt";                 // "설명.txt", NFC
    const std::string decomposed = "\xE1\x84\x89\xE1\x85\xA5\xE1\x86\xAF.txt";  // "설", NFD jamo
    return {{composed, composed}, {decomposed, decomposed}, {"\xED\x95\x9C \xEA\xB8\x80", "한 글"}};
}

// Writes the hand-made archive as the scene's package.
bool WriteArchive(Scene& scene, const std::vector<ZipEntry>& entries) {
    // Mode 0600 again, so that the archive is not refused for its permissions. The constant true
    // lets a row's prepare return this call directly.
    WriteFile(scene.archive, ZipArchive(entries), 0600);
    return true;
}

// Neither the player's settings nor what the parent process leaves, nor the archive's
// names, links, modes and sizes can make an installation write outside the install
// folder, install a bundle that is not whole, or keep modes others could use: each case
// installs as it should or fails leaving the installed client byte for byte as it was.
TEST(InstallationCases, WhatNeitherTheParentNorTheArchiveCanChange) {
    const auto newBundle = [](Scene& scene) { return WriteArchive(scene, LauncherEntries("new")); };
    // The new bundle with this Info.plist, and more entries.
    const auto withInfo = [](const std::string& info, const std::vector<ZipEntry>& more = {}) {
        return [info, more](Scene& scene) {
            std::vector<ZipEntry> entries = NewBundleWith(more);
            entries[2].content = info;  // its Info.plist
            return WriteArchive(scene, entries);
        };
    };
    const std::vector<InstallationCase> cases = {
        {"UNZIP=-: and an entry named ../../../",
         [](Scene& scene) {
             return WriteArchive(scene, NewBundleWith({{"../../../escaped.txt", "out"}, {"../escaped-too.txt", "out"}}));
         },
         {"UNZIP=-:"}, {}, "손상"},
        {"UNZIP=-j", newBundle, {"UNZIP=-j"}},
        {"UNZIPOPT, ZIPINFO and ZIPINFOOPT set", newBundle, {"UNZIPOPT=-L -a -K", "ZIPINFO=-1", "ZIPINFOOPT=-T"}},
        {"SIGCHLD ignored by the parent", newBundle, {}, {.childEndsIgnored = true}, nullptr, false,
         [](Scene& scene) {
             EXPECT_NE(ReadFile(RunnersLogPath(scene.sandbox)).find("installation: launcher opened"),
                       std::string::npos);
         }},
        {"descriptor 1 closed at start", newBundle, {}, {.outputClosed = true}},
        {"descriptor 9 inherited without close-on-exec", newBundle, {}, {.leakedDescriptor = true}},
        {"an encrypted entry",
         [](Scene& scene) {
             scene.MakeArchive(LauncherFiles("new"), false, {}, "-P secret");
             return true;
         },
         {}, {}, "손상"},
        {"a directory stating more than the archive may unpack to",
         [](Scene& scene) {
             return WriteArchive(scene, NewBundleWith({{"TalvenLauncher.app/Contents/Resources/huge.bin", "small",
                                                        S_IFREG | 0644, 0xF0000000u}}));
         },
         {}, {}, "손상"},
        {"Contents an absolute link to the installed bundle's",
         [](Scene& scene) {
             return WriteArchive(scene, {{"TalvenLauncher.app/", "", S_IFDIR | 0755},
                                         {"TalvenLauncher.app/Contents", scene.bundle + "/Contents", S_IFLNK | 0777}});
         },
         {}, {}, "런처"},
        {"Contents a relative link out of the staging folder",
         [](Scene& scene) {
             return WriteArchive(scene, {{"TalvenLauncher.app/", "", S_IFDIR | 0755},
                                         {"TalvenLauncher.app/Contents", "../../../TalvenLauncher.app/Contents", S_IFLNK | 0777}});
         },
         {}, {}, "런처"},
        {"MacOS a link to the installed bundle's",
         [](Scene& scene) {
             return WriteArchive(scene, {{"TalvenLauncher.app/", "", S_IFDIR | 0755},
                                         {"TalvenLauncher.app/Contents/", "", S_IFDIR | 0755},
                                         {"TalvenLauncher.app/Contents/Info.plist", LauncherInfoPlist("new")},
                                         {"TalvenLauncher.app/Contents/MacOS", scene.bundle + "/Contents/MacOS", S_IFLNK | 0777}});
         },
         {}, {}, "런처"},
        {"folders of mode 0000 and 0500, files others may write, setuid and setgid bits",
         [](Scene& scene) {
             return WriteArchive(scene, {{"TalvenLauncher.app/", "", S_IFDIR | 0775},
                                         {"TalvenLauncher.app/Contents/", "", S_IFDIR | 0500},
                                         {"TalvenLauncher.app/Contents/Info.plist", LauncherInfoPlist("new"), S_IFREG | 0666},
                                         {"TalvenLauncher.app/Contents/MacOS/", "", S_IFDIR | 0777},
                                         {"TalvenLauncher.app/Contents/MacOS/TalvenLauncher", "#!/bin/sh\n", S_IFREG | 06775},
                                         {"TalvenLauncher.app/Contents/Resources/", "", S_IFDIR | 0000},
                                         {"TalvenLauncher.app/Contents/Resources/new.txt", "new", S_IFREG | 0664}});
         },
         {}, {.unprivileged = true}},
        {"a folder of mode 0000 in an archive that fails its checksum",
         [](Scene& scene) {
             return WriteArchive(scene, NewBundleWith({{"TalvenLauncher.app/Contents/Closed/", "", S_IFDIR | 0000},
                                                       {"TalvenLauncher.app/Contents/Closed/a.txt", "a"},
                                                       {"TalvenLauncher.app/Contents/Closed/b.txt", "b", S_IFREG | 0644,
                                                        std::nullopt, true}}));
         },
         {}, {.unprivileged = true}, "손상"},
        // A bundle the system could not start never takes the place of one it could.
        {"CFBundleExecutable naming a program that is not there", withInfo(LauncherInfoPlist("new", "TalvenClient")),
         {}, {}, "런처"},
        {"CFBundleExecutable naming the program by a path out of its folder",
         withInfo(LauncherInfoPlist("new", "../MacOS/TalvenLauncher")), {}, {}, "런처"},
        {"CFBundleExecutable naming a file that is not executable",
         withInfo(LauncherInfoPlist("new", "Readme"), {{"TalvenLauncher.app/Contents/MacOS/Readme", "text"}}), {}, {},
         "런처"},
        {"an Info.plist that is no property list, its dictionary never closed",
         withInfo("<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
                  "<string>TalvenLauncher</string>\n"),
         {}, {}, "런처"},
        {"links at the top level beside the bundle",
         [](Scene& scene) {
             return WriteArchive(scene, NewBundleWith({{"Shortcut", "/", S_IFLNK | 0777},
                                                       {"Nearby", "TalvenLauncher.app/Contents", S_IFLNK | 0777},
                                                       {"README.txt", "placed"}}));
         },
         {}, {}, nullptr, false,
         [](Scene& scene) {
             EXPECT_EQ(ReadFile(scene.installFolder + "README.txt"), "placed");
             for (const char* link : {"Shortcut", "Nearby"}) {
                 EXPECT_FALSE(fs::exists(fs::symlink_status(scene.installFolder + link))) << link << " placed";
             }
         }},
        {"__MACOSX/ and .hidden at the top level",
         [](Scene& scene) {
             return WriteArchive(scene, NewBundleWith({{"__MACOSX/", "", S_IFDIR | 0755},
                                                       {"__MACOSX/._TalvenLauncher.app", "resource fork"},
                                                       {".hidden", "hidden"},
                                                       {"README.txt", "placed"}}));
         },
         {}, {}, nullptr, false,
         [](Scene& scene) {
             EXPECT_EQ(ReadFile(scene.installFolder + "README.txt"), "placed");
             EXPECT_FALSE(fs::exists(scene.installFolder + "__MACOSX"));
             EXPECT_FALSE(fs::exists(scene.installFolder + ".hidden"));
         }},
        {"a top-level entry named like a staging folder, with a mark",
         [](Scene& scene) {
             const std::string planted = ".TalvenLauncher.app.staging-aaaaaa/";
             return WriteArchive(scene, NewBundleWith({{planted, "", S_IFDIR | 0700},
                                                       {planted + "mark", "TalvenInstaller staging folder\n", S_IFREG | 0600},
                                                       {planted + "TalvenLauncher.app/Contents/Info.plist", "planted"}}));
         }},
        {"the player's folder .TalvenLauncher.app.staging-backup",
         [](Scene& scene) {
             WriteFile(scene.installFolder + ".TalvenLauncher.app.staging-backup/TalvenLauncher.app/Contents/Info.plist",
                       "the player's");
             return WriteArchive(scene, LauncherEntries("new"));
         },
         {}, {}, nullptr, false,
         [](Scene& scene) {
             EXPECT_EQ(ReadFile(scene.installFolder + ".TalvenLauncher.app.staging-backup/TalvenLauncher.app/Contents/Info.plist"),
                       "the player's");
         }},
        {"top-level entries named like the player's file and folder",
         [](Scene& scene) {
             WriteFile(scene.installFolder + "README.txt", "the player's");
             WriteFile(scene.installFolder + "Extras/a.txt", "the player's");
             return WriteArchive(scene, NewBundleWith({{"README.txt", "from the archive"},
                                                       {"Extras/", "", S_IFDIR | 0755},
                                                       {"Extras/b.txt", "from the archive"},
                                                       {"Notes/", "", S_IFDIR | 0755},
                                                       {"Notes/c.txt", "from the archive"}}));
         },
         {}, {}, nullptr, false,
         [](Scene& scene) {
             EXPECT_EQ(ReadFile(scene.installFolder + "README.txt"), "the player's");
             EXPECT_EQ(ReadFile(scene.installFolder + "Extras/a.txt"), "the player's");
             EXPECT_FALSE(fs::exists(scene.installFolder + "Extras/b.txt")) << "merged into the player's folder";
             EXPECT_EQ(ReadFile(scene.installFolder + "Notes/c.txt"), "from the archive");
         }},
        // A file the user cannot read could not be opened to be flushed.
        {"a file the archive made unreadable, on a volume flushed file by file",
         [](Scene& scene) {
             const std::string volume = scene.sandbox.Path("volume");
             if (!scene.MountFileByFileVolume(volume + "/live", volume + "/mount")) return false;
             scene.installFolder = volume + "/mount/Apps/";
             scene.bundle = scene.installFolder + "TalvenLauncher.app";
             MakeFolder(scene.installFolder);
             return WriteArchive(scene, NewBundleWith({{"TalvenLauncher.app/Contents/Resources/closed.txt", "closed",
                                                        S_IFREG | 0000}}));
         },
         {}, {.unprivileged = true}, nullptr, false,
         [](Scene& scene) {
             struct stat status;
             ASSERT_EQ(stat((scene.bundle + "/Contents/Resources/closed.txt").c_str(), &status), 0);
             EXPECT_EQ(status.st_mode & 0777, 0400u);
         }},
        {"more than the install folder's volume holds",
         [](Scene& scene) {
             const std::string small = scene.sandbox.Path("small disk");
             if (!scene.MountSmallFileSystem(small, "size=256k")) return false;
             scene.installFolder = small + "/Apps/";
             scene.bundle = scene.installFolder + "TalvenLauncher.app";
             MakeFolder(scene.installFolder);
             std::map<std::string, std::string> files = LauncherFiles("new");
             files["TalvenLauncher.app/Contents/Resources/big.bin"] = RandomBytes(1 << 20);
             scene.MakeArchive(files, true);
             return true;
         },
         {}, {}, "설치 공간이 부족합니다. 디스크 공간을 확인해 주세요.", true},
        {"Korean names, composed and decomposed, flagged as UTF-8",
         [](Scene& scene) {
             std::vector<ZipEntry> more;
             for (const auto& [name, content] : KoreanResources()) {
                 more.push_back({"TalvenLauncher.app/Contents/Resources/" + name, content});
                 more.back().utf8Name = true;
             }
             return WriteArchive(scene, NewBundleWith(more));
         },
         {}, {}, nullptr, false,
         [](Scene& scene) {
             // The names as the folder lists them, byte for byte: a name changed on the way
             // breaks the seal of a signed bundle.
             std::map<std::string, std::string> found;
             for (const auto& entry : fs::directory_iterator(scene.bundle + "/Contents/Resources")) {
                 const std::string name = entry.path().filename().string();
                 if (name != "new.txt") found[name] = ReadFile(entry.path().string());
             }
             EXPECT_EQ(found, KoreanResources());
         }},
    };
    for (const InstallationCase& row : cases) {
        Scene scene;
        scene.UseRealUnzip();
        scene.UseFakeOpen();
        if (!row.prepare(scene)) {
            std::printf("row skipped, it needs root: %s\n", row.name);
            continue;
        }
        if (fs::exists(fs::path(scene.installFolder).parent_path()) && !fs::exists(scene.bundle)) {
            for (const auto& [name, content] : LauncherFiles("old")) {
                WriteFile(scene.installFolder + name, content, name.find("/MacOS/") != std::string::npos ? 0755 : 0644);
            }
        }
        if (row.parent.unprivileged) GiveToUnprivilegedUser(scene.sandbox.Path(""));
        const std::map<std::string, std::string> oldBundle = Snapshot(scene.bundle);
        const std::map<std::string, std::string> outside = OutsideTheInstallFolder(scene);
        const std::vector<std::string> stagingBefore = StagingFolders(scene.installFolder);

        const Outcome outcome = scene.Install(scene.installFolder, row.environment, "/", row.parent);
        EXPECT_EQ(outcome.status, 0) << "row: " << row.name;
        EXPECT_EQ(OutsideTheInstallFolder(scene), outside) << "row: " << row.name << ": written outside the install folder";
        EXPECT_EQ(StagingFolders(scene.installFolder), stagingBefore) << "row: " << row.name << ": a staging folder left";
        if (row.failure == nullptr) {
            EXPECT_EQ(AlertOf(outcome), "") << "row: " << row.name;
            EXPECT_EQ(ReadFile(scene.bundle + "/Contents/Info.plist"), LauncherInfoPlist("new")) << "row: " << row.name;
            EXPECT_TRUE(fs::is_regular_file(scene.bundle + "/Contents/MacOS/TalvenLauncher")) << "row: " << row.name;
            EXPECT_EQ(UnsafeModes(scene.bundle), std::vector<std::string>{}) << "row: " << row.name;
            EXPECT_TRUE(fs::is_regular_file(scene.archive)) << "row: " << row.name << ": the archive stays";
            const std::string record = AwaitRecord(scene.openRecord);
            EXPECT_EQ(RecordValues(record, "arg"), std::vector<std::string>{scene.bundle}) << "row: " << row.name;
            EXPECT_EQ(RecordValues(record, "descriptor"), std::vector<std::string>{}) << "row: " << row.name;
            EXPECT_EQ(RecordValues(record, "ignored"), std::vector<std::string>{}) << "row: " << row.name;
            std::vector<std::string> environment = RecordValues(record, "env");
            std::erase_if(environment, [](const std::string& variable) { return variable.starts_with("TALVEN_"); });
            EXPECT_EQ(environment, std::vector<std::string>{})
                << "row: " << row.name << ": open gets the player's environment without the unpacker's options";
            EXPECT_NE(record.find("env TALVEN_RECORD="), std::string::npos) << "row: " << row.name;
        } else {
            EXPECT_EQ(CountOperations(outcome.transcript, "alert"), 1) << "row: " << row.name;
            EXPECT_NE(AlertOf(outcome).find(row.failure), std::string::npos) << "row: " << row.name << ": " << AlertOf(outcome);
            EXPECT_FALSE(FindInstalled(outcome.transcript).has_value()) << "row: " << row.name;
            EXPECT_FALSE(fs::exists(scene.openRecord)) << "row: " << row.name << ": open must not be started";
            EXPECT_EQ(Snapshot(scene.bundle), oldBundle) << "row: " << row.name << ": the old bundle changed";
            EXPECT_EQ(fs::exists(scene.archive), row.archiveKept) << "row: " << row.name;
        }
        row.check(scene);
    }
}

}  // namespace
