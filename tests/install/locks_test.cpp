// The installer's locks on real files: only the user's own file is taken, another user can
// neither hold nor plant one, a lock file unlinked or replaced is never taken for the lock,
// and its holder removes it only while the path still names it.
#include "core/locks.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox.h"

namespace {

namespace fs = std::filesystem;

// What lies at path itself: its inode, owner and mode, or zeros when nothing is there.
struct Entry {
    ino_t inode = 0;
    uid_t owner = 0;
    mode_t mode = 0;
    bool operator==(const Entry&) const = default;
};

Entry EntryAt(const std::string& path) {
    struct stat status;
    if (lstat(path.c_str(), &status) != 0) return {};
    return {status.st_ino, status.st_uid, status.st_mode};
}

// Whether the file open at fd is the one path names.
bool Names(const std::string& path, int fd) {
    struct stat named;
    struct stat opened;
    return lstat(path.c_str(), &named) == 0 && fstat(fd, &opened) == 0 && named.st_dev == opened.st_dev &&
           named.st_ino == opened.st_ino;
}

struct LockCase {
    const char* name;
    std::function<void(const std::string& path)> place;  // what stands at the lock path before
    LockOutcome expected;
    bool replaced;  // Held: on a new private file made in place of what stood there (if anything)
    bool rootOnly;  // needs root to make another user's file
};

TEST(TakeLock, TakesOnlyTheUsersOwnFile) {
    const uid_t other = UnprivilegedUser();
    const std::vector<LockCase> cases = {
        {"nothing there", [](const std::string&) {}, LockOutcome::Held, true, false},
        {"our private file", [](const std::string& path) { WriteFile(path, "", 0600); }, LockOutcome::Held, false, false},
        {"our file others may open (an older build's)", [](const std::string& path) { WriteFile(path, "", 0644); },
         LockOutcome::Held, true, false},
        {"our file with a second name", [](const std::string& path) {
             WriteFile(path, "", 0600);
             fs::create_hard_link(path, path + ".second");
         },
         LockOutcome::Held, true, false},
        {"our file only we may read", [](const std::string& path) { WriteFile(path, "", 0400); }, LockOutcome::Held,
         true, false},
        {"our readable file another open file holds locked",
         [](const std::string& path) {
             WriteFile(path, "README", 0644);
             static int holder = -1;  // held for the rest of the test program, as a co-writer holds it
             holder = open(path.c_str(), O_RDONLY | O_CLOEXEC);
             ASSERT_EQ(flock(holder, LOCK_EX | LOCK_NB), 0);
         },
         LockOutcome::Held, true, false},
        {"a link to our private file",
         [](const std::string& path) {
             WriteFile(path + ".target", "target", 0600);
             fs::create_symlink(path + ".target", path);
         },
         LockOutcome::Held, true, false},
        {"a dangling link", [](const std::string& path) { fs::create_symlink(path + ".nowhere", path); },
         LockOutcome::Held, true, false},
        {"a pipe", [](const std::string& path) { mkfifo(path.c_str(), 0600); }, LockOutcome::Held, true, false},
        {"a folder", [](const std::string& path) { MakeFolder(path); }, LockOutcome::NotOurs, false, false},
        {"another user's file",
         [other](const std::string& path) {
             WriteFile(path, "theirs", 0644);
             ASSERT_EQ(chown(path.c_str(), other, static_cast<gid_t>(other)), 0);
         },
         LockOutcome::NotOurs, false, true},
        {"another user's private file",
         [other](const std::string& path) {
             WriteFile(path, "theirs", 0600);
             ASSERT_EQ(chown(path.c_str(), other, static_cast<gid_t>(other)), 0);
         },
         LockOutcome::NotOurs, false, true},
    };
    for (const LockCase& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.rootOnly && geteuid() != 0) continue;
        Sandbox sandbox;
        const std::string path = sandbox.Path("Apps/.TalvenInstaller-lock");
        MakeFolder(sandbox.Path("Apps"));
        row.place(path);
        const Entry before = EntryAt(path);
        int fd = -1;
        EXPECT_EQ(TakeLock(path, &fd), row.expected);
        if (row.expected != LockOutcome::Held) {
            EXPECT_EQ(fd, -1);
            EXPECT_EQ(EntryAt(path), before) << "what stood there was touched";
            if (fs::is_regular_file(fs::symlink_status(path))) {
                EXPECT_EQ(ReadFile(path), "theirs");
            }
            EXPECT_FALSE(fs::exists(path + ".nowhere")) << "created through the link";
            continue;
        }
        ASSERT_GE(fd, 0);
        EXPECT_TRUE(Names(path, fd));
        EXPECT_EQ(EntryAt(path).mode & 07777, 0600u);
        EXPECT_EQ(EntryAt(path).owner, geteuid());
        if (!row.replaced) {
            EXPECT_EQ(EntryAt(path).inode, before.inode) << "not the file that stood there";
        } else {
            EXPECT_NE(EntryAt(path).inode, before.inode) << "taken without being replaced";
        }
        EXPECT_FALSE(fs::exists(path + ".nowhere")) << "created through the link";
        if (fs::exists(path + ".target")) {
            EXPECT_EQ(ReadFile(path + ".target"), "target");
        }
        for (const fs::directory_entry& entry : fs::directory_iterator(fs::path(path).parent_path())) {
            const std::string name = entry.path().string();
            EXPECT_TRUE(name == path || name == path + ".second" || name == path + ".target") << "left behind: " << name;
        }
        EXPECT_EQ(fcntl(fd, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);
        int second = -1;
        EXPECT_EQ(TakeLock(path, &second), LockOutcome::HeldByAnother) << "another open file took it too";
        ReleaseLock(path, fd);
        EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "its holder leaves no lock file";
    }
}

// Another user can neither open the lock to hold it nor, in a folder with the sticky bit,
// remove it; and the lock file of another user at our path stops nothing of ours but the
// lock itself. Root only: only root can be two users.
TEST(TakeLock, AnotherUserCanNeitherHoldNorRemoveIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to act as another user";
    Sandbox sandbox;
    const std::string folder = sandbox.Path("Apps");
    MakeFolder(folder);
    chmod(sandbox.Path("").c_str(), 0755);
    chmod(folder.c_str(), 01777);  // anyone may make files there, as in a shared install folder
    const std::string path = InstallFolderLockPath(folder + "/");
    int fd = -1;
    ASSERT_EQ(TakeLock(path, &fd), LockOutcome::Held);
    EXPECT_TRUE(RunUnprivileged([&path] {
        const bool opened = open(path.c_str(), O_RDONLY | O_CLOEXEC) >= 0;
        int theirs = -1;
        const LockOutcome taken = TakeLock(path, &theirs);
        const bool removed = unlink(path.c_str()) == 0;
        // The other user's own lock in the same folder is theirs alone: it locks nothing of ours.
        int own = -1;
        const bool ownHeld = TakeLock(InstallFolderLockPath(fs::path(path).parent_path().string() + "/"), &own) ==
                             LockOutcome::Held;
        return !opened && taken == LockOutcome::NotOurs && theirs == -1 && !removed && ownHeld;
    }));
    EXPECT_TRUE(Names(path, fd));
    int second = -1;
    EXPECT_EQ(TakeLock(path, &second), LockOutcome::HeldByAnother);
    ReleaseLock(path, fd);
    EXPECT_FALSE(fs::exists(path));
    EXPECT_TRUE(fs::exists(InstallFolderLockPathFor(folder + "/", UnprivilegedUser())))
        << "the other user's own lock file is not ours to remove";
}

// Its holder removes the lock file only while the path still names the file it holds:
// one put in its place (a lock another run took after a co-writer of the folder renamed
// ours away) stays, and so does ours under its new name.
TEST(ReleaseLock, RemovesOnlyTheFileItHolds) {
    Sandbox sandbox;
    const std::string path = sandbox.Path("folder.lock");
    int fd = -1;
    ASSERT_EQ(TakeLock(path, &fd), LockOutcome::Held);
    fs::rename(path, sandbox.Path("moved.lock"));
    int taken = -1;
    ASSERT_EQ(TakeLock(path, &taken), LockOutcome::Held) << "the path names a new file, free";
    ReleaseLock(path, fd);
    EXPECT_TRUE(Names(path, taken));
    EXPECT_TRUE(fs::exists(sandbox.Path("moved.lock")));
    ReleaseLock(path, taken);
    EXPECT_FALSE(fs::exists(path));
    ReleaseLock(path, -1);  // nothing held: nothing done
}

// Two takers that take and release the same lock as fast as they can are never both
// holders: a file opened just before its holder removed it and locked just after is no
// longer the lock at the path, and is taken anew.
TEST(TakeLock, NeverTwoHoldersWhileTheFileIsRemovedAndMadeAnew) {
    Sandbox sandbox;
    const std::string path = sandbox.Path("folder.lock");
    std::atomic<int> holders = 0;
    std::atomic<int> overlaps = 0;
    std::atomic<int> held = 0;
    const auto taker = [&] {
        for (int round = 0; round < 3000; ++round) {
            int fd = -1;
            if (TakeLock(path, &fd) != LockOutcome::Held) continue;
            if (holders.fetch_add(1) != 0 || !Names(path, fd)) overlaps.fetch_add(1);
            held.fetch_add(1);
            holders.fetch_sub(1);
            ReleaseLock(path, fd);
        }
    };
    std::thread first(taker);
    std::thread second(taker);
    first.join();
    second.join();
    EXPECT_EQ(overlaps.load(), 0);
    EXPECT_GT(held.load(), 0);
    EXPECT_FALSE(fs::exists(path));
}

}  // namespace
