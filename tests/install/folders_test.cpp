// Walking and removing folders through descriptors, on real trees in a sandbox: the walk
// meets every entry as it lies; a removal takes everything inside, never follows a link,
// leaves what links point to untouched, never removes a name that no longer names the
// folder opened, and takes what is made in a folder while it is emptied.
#include "core/folder_removal.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#ifdef __linux__
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/syscall.h>

#include <cstddef>
#include <thread>
#endif

#include <gtest/gtest.h>

#include "core/files.h"
#include "core/run_log.h"
#include "platform/folder_walk.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;

// Builds real trees with files, folders and links, removes them with RemoveFolderTree and looks at
// what is left on both sides. The fixture puts files outside the tree before each test; links
// inside the tree lead to them, so a removal that followed a link would show in
// ExpectOutsideUntouched. The sandbox member is declared first because the two paths are made from
// it.
class RemoveFolderTreeTest : public ::testing::Test {
protected:
    // Files and a folder outside the tree, which links inside it point to.
    void SetUp() override {
        WriteFile(outside_ + "/keep/precious.txt", "precious");
        WriteFile(outside_ + "/lone.txt", "lone");
    }
    void ExpectOutsideUntouched() {
        EXPECT_EQ(ReadFile(outside_ + "/keep/precious.txt"), "precious");
        EXPECT_EQ(ReadFile(outside_ + "/lone.txt"), "lone");
    }
    Sandbox sandbox_;
    const std::string outside_ = sandbox_.Path("outside");
    const std::string bundle_ = sandbox_.Path("Apps/TalvenLauncher.app");
};

TEST_F(RemoveFolderTreeTest, RemovesNestedFoldersAndLinks) {
    WriteFile(bundle_ + "/Contents/Info.plist", "plist");
    WriteFile(bundle_ + "/Contents/MacOS/TalvenLauncher", "program", 0755);
    WriteFile(bundle_ + "/Contents/Resources/a/b/c/deep.txt", "deep");
    MakeFolder(bundle_ + "/Contents/Empty");
    // Mode 0400 protects the file's content, not its name: deleting it needs write permission on
    // the folder, so it must go too.
    WriteFile(bundle_ + "/Contents/Resources/locked.txt", "read only", 0400);
    fs::create_symlink(outside_ + "/keep", bundle_ + "/Contents/link-to-folder");
    fs::create_symlink(outside_ + "/lone.txt", bundle_ + "/Contents/Resources/link-to-file");
    fs::create_symlink(outside_ + "/nothing", bundle_ + "/dangling");
    // Leads back to the bundle itself; a walk that followed it would go round in circles.
    fs::create_symlink("..", bundle_ + "/Contents/loop");
    fs::create_symlink(outside_, bundle_ + "/Contents/Resources/a/b/up");

    EXPECT_TRUE(RemoveFolderTree(bundle_));
    // symlink_status looks at the name itself, so even a dangling link left here would count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(bundle_)));
    EXPECT_TRUE(fs::is_directory(sandbox_.Path("Apps")));
    ExpectOutsideUntouched();
}

struct TakenNameCase {
    const char* name;
    std::function<void(const std::string& name, const std::string& moved)> takeName;  // after the folder was opened
    std::function<void(const std::string& name)> expectAtName;                       // what the name must still hold
};

// The folder opened is emptied through its descriptor wherever it went, but its name is
// unlinked only while it still names that folder: whatever a co-writer of the parent
// renamed or put there meanwhile (the player's own folder, say) stays untouched.
TEST_F(RemoveFolderTreeTest, NameTakenMeanwhileIsNeverRemoved) {
    const std::vector<TakenNameCase> cases = {
        {"the player's folder renamed into the name",
         [this](const std::string& name, const std::string& moved) {
             fs::rename(name, moved);
             WriteFile(sandbox_.Path("Apps/Player.app/Contents/data.txt"), "the player's");
             fs::rename(sandbox_.Path("Apps/Player.app"), name);
         },
         [](const std::string& name) { EXPECT_EQ(ReadFile(name + "/Contents/data.txt"), "the player's"); }},
        {"an empty folder in its place",
         [](const std::string& name, const std::string& moved) {
             fs::rename(name, moved);
             MakeFolder(name);
         },
         [](const std::string& name) { EXPECT_TRUE(fs::is_directory(fs::symlink_status(name))); }},
        {"a link to the folder in its place",
         [](const std::string& name, const std::string& moved) {
             fs::rename(name, moved);
             fs::create_symlink(moved, name);
         },
         [](const std::string& name) { EXPECT_TRUE(fs::is_symlink(name)); }},
        {"nothing in its place",
         [](const std::string& name, const std::string& moved) { fs::rename(name, moved); },
         [](const std::string& name) { EXPECT_FALSE(fs::exists(fs::symlink_status(name))); }},
    };
    for (const TakenNameCase& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string staging = sandbox_.Path("Apps/.staging");
        const std::string moved = sandbox_.Path("Apps/moved");
        WriteFile(staging + "/unpacked/TalvenLauncher.app/Contents/Info.plist", "plist");
        const int parent = open(sandbox_.Path("Apps").c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        const int folder = open(staging.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        ASSERT_GE(parent, 0);
        ASSERT_GE(folder, 0);
        row.takeName(staging, moved);
        EXPECT_FALSE(RemoveOpenedFolderTree(parent, ".staging", folder, staging));
        close(folder);
        close(parent);
        row.expectAtName(staging);
        EXPECT_TRUE(fs::is_empty(moved)) << "the folder opened was emptied through its descriptor";
        fs::remove_all(staging);
        fs::remove_all(moved);
    }
}


// The walk meets every entry of the folder once, with the entry's own status (a link's,
// a pipe's without opening it), and the next walk through the same descriptor, which the
// first read to its end, meets them all again.
TEST(WalkFolder, MeetsEveryEntryAsItLiesEachTimeThroughOneDescriptor) {
    Sandbox sandbox;
    const std::string folder = sandbox.Path("walked");
    WriteFile(folder + "/file.txt", "12345");
    MakeFolder(folder + "/inner/deeper");
    fs::create_symlink(folder + "/inner", folder + "/link-to-folder");
    fs::create_symlink(folder + "/gone", folder + "/dangling");
    ASSERT_EQ(mkfifo((folder + "/pipe").c_str(), 0600), 0);
    const std::map<std::string, mode_t> expected = {{"file.txt", S_IFREG}, {"inner", S_IFDIR},
                                                    {"link-to-folder", S_IFLNK}, {"dangling", S_IFLNK},
                                                    {"pipe", S_IFIFO}};
    const int opened = OpenRealFolder(AT_FDCWD, folder.c_str());
    ASSERT_GE(opened, 0);
    for (int walk = 1; walk <= 2; ++walk) {
        SCOPED_TRACE("walk " + std::to_string(walk));
        std::map<std::string, mode_t> kinds;
        int visits = 0;
        EXPECT_TRUE(WalkFolder(opened, [&](const char* name, const struct stat* status) {
            ++visits;
            ASSERT_NE(status, nullptr) << name;
            kinds[name] = status->st_mode & S_IFMT;
            if (std::string(name) == "file.txt") {
                EXPECT_EQ(status->st_size, 5);
            }
        }));
        EXPECT_EQ(visits, 5);
        EXPECT_EQ(kinds, expected);
    }
    std::set<std::string> listed;
    EXPECT_TRUE(ListFolder(opened, [&listed](const char* name) { EXPECT_TRUE(listed.insert(name).second) << name; }));
    EXPECT_EQ(listed, (std::set<std::string>{"file.txt", "inner", "link-to-folder", "dangling", "pipe"}));
    EXPECT_EQ(fcntl(opened, F_GETFD), FD_CLOEXEC) << "the descriptor stays the caller's, open";
    close(opened);
}

// A descriptor that is no folder's is said (errno) and nothing is visited; an entry that
// cannot be examined (a folder the user may read but not search) is visited without a
// status, errno saying why. Run as a user whom modes stop.
TEST(WalkFolder, SaysWhatCannotBeListedOrExamined) {
    Sandbox sandbox;
    WriteFile(sandbox.Path("file.txt"), "not a folder");
    const int file = open(sandbox.Path("file.txt").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(file, 0);
    const std::vector<std::pair<int, int>> unlisted = {{-1, EBADF}, {file, ENOTDIR}};  // descriptor, errno
    for (const auto& [descriptor, error] : unlisted) {
        SCOPED_TRACE("descriptor " + std::to_string(descriptor));
        bool visited = false;
        errno = 0;
        EXPECT_FALSE(WalkFolder(descriptor, [&visited](const char*, const struct stat*) { visited = true; }));
        EXPECT_EQ(errno, error);
        errno = 0;
        EXPECT_FALSE(ListFolder(descriptor, [&visited](const char*) { visited = true; }));
        EXPECT_EQ(errno, error);
        EXPECT_FALSE(visited);
    }
    close(file);

    const std::string closed = sandbox.Path("closed");
    WriteFile(closed + "/a.txt", "a");
    WriteFile(closed + "/b.txt", "b");
    GiveToUnprivilegedUser(sandbox.Path(""));
    chmod(closed.c_str(), 0400);
    EXPECT_TRUE(RunUnprivileged([&closed] {
        const int folder = OpenRealFolder(AT_FDCWD, closed.c_str());
        int unexamined = 0;
        const bool listed = WalkFolder(folder, [&unexamined](const char*, const struct stat* status) {
            if (status == nullptr && errno == EACCES) ++unexamined;
        });
        close(folder);
        return listed && unexamined == 2;
    })) << "both entries visited without a status, errno EACCES";
}

struct RealFolderCase {
    const char* name;
    std::function<void(const std::string& path)> make;  // what is put at path
    std::set<int> errors;                               // errno when it does not open; empty: it opens
};

// Only a folder itself opens: never what a link names, never a file.
TEST(OpenRealFolder, OpensOnlyAFolderItself) {
    const std::vector<RealFolderCase> cases = {
        {"a folder", [](const std::string& path) { MakeFolder(path); }, {}},
        {"a link to a folder",
         [](const std::string& path) {
             MakeFolder(path + "-target");
             fs::create_symlink(path + "-target", path);
         },
         {ELOOP, ENOTDIR}},
        {"a file", [](const std::string& path) { WriteFile(path, "file"); }, {ENOTDIR}},
        {"nothing", [](const std::string&) {}, {ENOENT}},
    };
    for (const RealFolderCase& row : cases) {
        SCOPED_TRACE(row.name);
        Sandbox sandbox;
        row.make(sandbox.Path("entry"));
        const int parent = OpenRealFolder(AT_FDCWD, sandbox.Path("").c_str());
        ASSERT_GE(parent, 0);
        errno = 0;
        const int opened = OpenRealFolder(parent, "entry");
        if (row.errors.empty()) {
            EXPECT_GE(opened, 0);
        } else {
            EXPECT_EQ(opened, -1);
            EXPECT_EQ(row.errors.count(errno), 1u) << std::strerror(errno);
        }
        if (opened >= 0) close(opened);
        close(parent);
    }
    EXPECT_EQ(OpenRealFolder(-1, "entry"), -1);
}

struct RemovalByPathCase {
    const char* name;
    std::function<void(const std::string& path, const std::string& outside)> make;  // what is put at path
    bool removed;
};

// By path, only a folder itself goes: a link at the path stays, and so does what it names;
// nothing there is nothing left.
TEST_F(RemoveFolderTreeTest, ByPathOnlyAFolderItselfGoes) {
    const std::vector<RemovalByPathCase> cases = {
        {"a folder", [](const std::string& path, const std::string&) { WriteFile(path + "/inner/a.txt", "a"); }, true},
        {"a link to a folder outside",
         [](const std::string& path, const std::string& outside) { fs::create_symlink(outside + "/keep", path); },
         false},
        {"a file", [](const std::string& path, const std::string&) { WriteFile(path, "file"); }, false},
        {"nothing", [](const std::string&, const std::string&) {}, true},
    };
    for (const RemovalByPathCase& row : cases) {
        SCOPED_TRACE(row.name);
        const std::string path = sandbox_.Path("entry");
        row.make(path, outside_);
        const bool there = fs::exists(fs::symlink_status(path));
        EXPECT_EQ(RemoveFolderTree(path), row.removed);
        EXPECT_EQ(fs::exists(fs::symlink_status(path)), there && !row.removed);
        ExpectOutsideUntouched();
        fs::remove(path);
    }
}

// A private folder whose removal meets what it cannot take (a folder of another user
// inside) keeps its mark with what stays, so that the next start's removal of stale
// folders knows it and takes it once it can. Root only: it sets up the other user's folder.
TEST(RemovePrivateFolder, WhatHasToStayKeepsItsMarkForTheNextStart) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to put another user's folder inside";
    Sandbox sandbox;
    const std::string parent = sandbox.Path("temp") + "/";
    MakeFolder(parent);
    GiveToUnprivilegedUser(sandbox.Path(""));
    const std::string made = sandbox.Path("made");
    ASSERT_TRUE(RunUnprivileged([&] {
        const std::string folder = MakePrivateFolder(parent);
        std::ofstream(made) << folder;
        std::ofstream(folder + "/TALVEN.zip") << "archive";
        return !folder.empty();
    }));
    const std::string folder = ReadFile(made);
    WriteFile(folder + "/foreign/stays.txt", "stays");  // root's
    const std::string log = sandbox.Path("log/run.log");
    MakeFolder(sandbox.Path("log"));
    chmod(sandbox.Path("log").c_str(), 0700);
    GiveToUnprivilegedUser(sandbox.Path("log"));

    EXPECT_TRUE(RunUnprivileged([&] {
        OpenRunLog(log);
        RemovePrivateFolder(folder);
        return true;
    }));
    EXPECT_FALSE(fs::exists(folder + "/TALVEN.zip"));
    EXPECT_EQ(ReadFile(folder + "/foreign/stays.txt"), "stays");
    EXPECT_EQ(ReadFile(folder + "/" + FolderMarkName), "TalvenInstaller archive folder\n") << "the mark stays with it";
    EXPECT_NE(ReadFile(log).find("removal: could not remove \"" + folder + "/foreign/stays.txt\""), std::string::npos)
        << ReadFile(log);

    fs::remove_all(folder + "/foreign");
    EXPECT_TRUE(RunUnprivileged([&] {
        RemoveStalePrivateFolders(parent);
        return true;
    }));
    EXPECT_FALSE(fs::exists(folder)) << "the next start took it by its mark";
}

#ifdef __linux__
// Runs step in a forked process in which every unlinkat of a folder (AT_REMOVEDIR) waits,
// before the system carries it out, for lastMoment(n) on another thread, n counting those
// calls from 1: a real system call held at a known point, for what others do to a folder
// at the last moment. Returns step's answer; nullopt when the system offers no such hold.
std::optional<bool> RunWithFolderUnlinksHeld(const std::function<void(int n)>& lastMoment,
                                             const std::function<bool()>& step) {
    const pid_t child = fork();
    if (child == 0) {
        // The third argument's low half (little-endian), which holds AT_REMOVEDIR.
        sock_filter filter[] = {
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, nr)),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, __NR_unlinkat, 0, 3),
            BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(seccomp_data, args[2])),
            BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AT_REMOVEDIR, 0, 1),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_USER_NOTIF),
            BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
        };
        sock_fprog program{static_cast<unsigned short>(sizeof filter / sizeof filter[0]), filter};
        if (prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) != 0) _exit(3);
        const int listener =
            static_cast<int>(syscall(__NR_seccomp, SECCOMP_SET_MODE_FILTER, SECCOMP_FILTER_FLAG_NEW_LISTENER, &program));
        if (listener < 0) _exit(3);
        // The holder itself never unlinks a folder: the filter it inherits never holds it.
        std::thread holder([listener, &lastMoment] {
            for (int n = 1;; ++n) {
                seccomp_notif call{};
                if (ioctl(listener, SECCOMP_IOCTL_NOTIF_RECV, &call) != 0) return;
                lastMoment(n);
                seccomp_notif_resp answer{};
                answer.id = call.id;
                answer.flags = SECCOMP_USER_NOTIF_FLAG_CONTINUE;
                // A system without the hold's carry-on answer (before Linux 5.5) cannot run it.
                if (ioctl(listener, SECCOMP_IOCTL_NOTIF_SEND, &answer) != 0) _exit(3);
            }
        });
        holder.detach();
        _exit(step() ? 0 : 1);
    }
    int status = 0;
    if (child < 0 || waitpid(child, &status, 0) != child || !WIFEXITED(status)) return false;
    if (WEXITSTATUS(status) == 3) return std::nullopt;
    return WEXITSTATUS(status) == 0;
}

struct LastMomentCase {
    const char* name;
    // Done to the private folder at folder as its removal unlinks it; moved is a free name.
    std::function<void(const std::string& folder, const std::string& moved)> lastMoment;
    bool removed;
    const char* logged;  // what the run log says of the folder, or nullptr for nothing
};

// What is done to a private folder between its emptying and its unlink: a file made in it
// (a download's worker that was just starting makes its archive so) is taken by another
// pass, and the folder goes; a folder put in its name is never emptied nor removed.
TEST(RemovePrivateFolder, WhatHappensAtTheLastMomentIsTakenOrLeftAlone) {
    const std::vector<LastMomentCase> cases = {
        {"a file made in it",
         [](const std::string& folder, const std::string&) { std::ofstream(folder + "/TALVEN.zip") << "late"; }, true,
         nullptr},
        {"the player's folder renamed into its name",
         [](const std::string& folder, const std::string& moved) {
             fs::rename(folder, moved);
             WriteFile(folder + "/data.txt", "the player's");
         },
         false, "the name no longer names the folder emptied"},
    };
    for (const LastMomentCase& row : cases) {
        SCOPED_TRACE(row.name);
        Sandbox sandbox;
        const std::string folder = MakePrivateFolder(sandbox.Path(""));
        ASSERT_FALSE(folder.empty());
        WriteFile(folder + "/TALVEN.zip.part", "archive");
        const std::string moved = sandbox.Path("moved");
        const std::string log = sandbox.Path("log/run.log");
        MakeFolder(sandbox.Path("log"));
        chmod(sandbox.Path("log").c_str(), 0700);
        const std::optional<bool> gone = RunWithFolderUnlinksHeld(
            [&](int n) {
                if (n == 1) row.lastMoment(folder, moved);
            },
            [&] {
                OpenRunLog(log);
                RemovePrivateFolder(folder);
                return !fs::exists(fs::symlink_status(folder));
            });
        if (!gone) GTEST_SKIP() << "the system cannot hold a system call for a test (seccomp)";
        EXPECT_EQ(*gone, row.removed);
        const std::string logged = ReadFile(log);
        if (row.logged == nullptr) {
            EXPECT_EQ(logged.find("removal:"), std::string::npos) << logged;
        } else {
            EXPECT_EQ(ReadFile(folder + "/data.txt"), "the player's");
            EXPECT_TRUE(fs::is_empty(moved)) << "the folder opened was emptied, its mark last";
            EXPECT_NE(logged.find("removal: could not remove \"" + folder + "\": " + row.logged), std::string::npos)
                << logged;
        }
    }
}
#endif

}  // namespace
