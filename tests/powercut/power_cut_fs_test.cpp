// The file system that loses power, held to its model: what a cut keeps is what was
// flushed, file by file and folder by folder, and nothing else; its renames are the
// system's own (the exchange and the rename that never replaces included); a flush can be
// made to fail.
#include <dirent.h>
#include <fcntl.h>
#include <linux/fs.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <sstream>
#include <string>

#include <gtest/gtest.h>

#include "power_cut_volume.h"

namespace fs = std::filesystem;

namespace {

void Write(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

/* fsync on the file or folder at path; whether it held. */
bool Flush(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    const bool flushed = fd >= 0 && fsync(fd) == 0;
    if (fd >= 0) close(fd);
    return flushed;
}

bool Rename(const std::string& from, const std::string& to, unsigned int flags) {
    return syscall(SYS_renameat2, AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), flags) == 0;
}

/* Everything under root: a file's relative path -> its content, a folder's -> "<folder>". */
std::map<std::string, std::string> Tree(const std::string& root) {
    std::map<std::string, std::string> tree;
    for (const auto& entry : fs::recursive_directory_iterator(root)) {
        const std::string name = fs::relative(entry.path(), root).string();
        if (entry.is_directory()) {
            tree[name] = "<folder>";
        } else {
            std::stringstream content;
            content << std::ifstream(entry.path(), std::ios::binary).rdbuf();
            tree[name] = content.str();
        }
    }
    return tree;
}

class PowerCutFileSystem : public ::testing::Test {
protected:
    void SetUp() override {
        base = fs::temp_directory_path() / ("power-cut-" + std::to_string(getpid()));
        fs::remove_all(base);
        fs::create_directories(base + "/live/folder");
        Write(base + "/live/kept", "old");
        Write(base + "/live/folder/a", "a");
    }
    void TearDown() override {
        volume.Unmount();
        fs::remove_all(base);
    }
    // Mounts the volume, or skips the test where it cannot be.
    bool Mounted(const std::string& failFlush = "") {
        const std::string why = volume.Mount(base + "/live", base + "/mount", failFlush);
        if (!why.empty()) std::printf("skipped: %s\n", why.c_str());
        return why.empty();
    }

    std::string base;
    PowerCutVolume volume;
};

struct CutCase {
    const char* name;
    std::function<void(const std::string& root)> act;   // on the mounted volume
    std::map<std::string, std::string> changes;         // what the cut keeps, beyond the start
    std::vector<std::string> gone = {};                 // what the cut takes of the start
};

TEST_F(PowerCutFileSystem, KeepsWhatWasFlushedAndNothingElse) {
    const std::vector<CutCase> cases = {
        {"a file flushed in a folder flushed",
         [](const std::string& root) {
             Write(root + "/new", "new");
             EXPECT_TRUE(Flush(root + "/new"));
             EXPECT_TRUE(Flush(root));
         },
         {{"new", "new"}}},
        {"a folder listed before its flush",
         [](const std::string& root) {
             Write(root + "/new", "new");
             EXPECT_TRUE(Flush(root + "/new"));
             const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             DIR* listing = fdopendir(fd);
             while (readdir(listing) != nullptr) {
             }
             EXPECT_EQ(fsync(fd), 0);
             closedir(listing);
         },
         {{"new", "new"}}},
        {"a file not flushed in a folder flushed: its name, without its data",
         [](const std::string& root) {
             Write(root + "/new", "new");
             EXPECT_TRUE(Flush(root));
         },
         {{"new", ""}}},
        {"a file flushed in a folder not flushed",
         [](const std::string& root) {
             Write(root + "/new", "new");
             EXPECT_TRUE(Flush(root + "/new"));
         },
         {}},
        {"a file changed and not flushed",
         [](const std::string& root) { Write(root + "/kept", "changed"); }, {}},
        {"a file changed and flushed", [](const std::string& root) {
             Write(root + "/kept", "changed");
             EXPECT_TRUE(Flush(root + "/kept"));
         },
         {{"kept", "changed"}}},
        {"syncfs on the volume: the kernel never hands it to a FUSE server",
         [](const std::string& root) {
             Write(root + "/new", "new");
             const int fd = open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
             EXPECT_EQ(syncfs(fd), 0);
             close(fd);
         },
         {}},
        {"a removal not flushed", [](const std::string& root) { fs::remove(root + "/kept"); }, {}},
        {"a removal flushed",
         [](const std::string& root) {
             fs::remove(root + "/kept");
             EXPECT_TRUE(Flush(root));
         },
         {}, {"kept"}},
        {"a rename into another folder, only the folder left flushed",
         [](const std::string& root) {
             EXPECT_TRUE(Rename(root + "/kept", root + "/folder/kept", 0));
             EXPECT_TRUE(Flush(root));
         },
         {}, {"kept"}},
        {"a rename into another folder, both flushed",
         [](const std::string& root) {
             EXPECT_TRUE(Rename(root + "/kept", root + "/folder/kept", 0));
             EXPECT_TRUE(Flush(root));
             EXPECT_TRUE(Flush(root + "/folder"));
         },
         {{"folder/kept", "old"}}, {"kept"}},
        {"an exchange of two files in two folders, both flushed",
         [](const std::string& root) {
             EXPECT_TRUE(Rename(root + "/kept", root + "/folder/a", RENAME_EXCHANGE));
             EXPECT_TRUE(Flush(root));
             EXPECT_TRUE(Flush(root + "/folder"));
         },
         {{"kept", "a"}, {"folder/a", "old"}}},
        {"a new folder flushed with its file, its parent not",
         [](const std::string& root) {
             fs::create_directory(root + "/made");
             Write(root + "/made/file", "file");
             EXPECT_TRUE(Flush(root + "/made/file"));
             EXPECT_TRUE(Flush(root + "/made"));
         },
         {}},
        {"a new folder flushed with its file and its parent",
         [](const std::string& root) {
             fs::create_directory(root + "/made");
             Write(root + "/made/file", "file");
             EXPECT_TRUE(Flush(root + "/made/file"));
             EXPECT_TRUE(Flush(root + "/made"));
             EXPECT_TRUE(Flush(root));
         },
         {{"made", "<folder>"}, {"made/file", "file"}}},
    };
    const std::map<std::string, std::string> start = {{"kept", "old"}, {"folder", "<folder>"}, {"folder/a", "a"}};
    for (const CutCase& row : cases) {
        SCOPED_TRACE(row.name);
        TearDown();
        SetUp();
        if (!Mounted()) GTEST_SKIP();
        row.act(base + "/mount");
        ASSERT_EQ(volume.CutThePower(), "");
        std::map<std::string, std::string> expected = start;
        for (const std::string& name : row.gone) expected.erase(name);
        for (const auto& [name, content] : row.changes) expected[name] = content;
        EXPECT_EQ(Tree(base + "/mount"), expected);
    }
}

// Renames are passed through with their flags: an exchange swaps, a rename that never
// replaces refuses a taken name.
TEST_F(PowerCutFileSystem, PassesRenamesThroughWithTheirFlags) {
    if (!Mounted()) GTEST_SKIP();
    const std::string root = base + "/mount";
    EXPECT_TRUE(Rename(root + "/kept", root + "/folder", RENAME_EXCHANGE));
    EXPECT_EQ(Tree(root), (std::map<std::string, std::string>{{"folder", "old"}, {"kept", "<folder>"}, {"kept/a", "a"}}));
    EXPECT_FALSE(Rename(root + "/folder", root + "/kept/a", RENAME_NOREPLACE));
    EXPECT_EQ(errno, EEXIST);
    EXPECT_TRUE(Rename(root + "/folder", root + "/kept/b", RENAME_NOREPLACE));
}

// The power goes when the volume is unmounted here, though a mount namespace made while it
// was mounted (by an unshare anywhere on the machine) still holds a copy of the mount and
// with it the kernel's side of the volume; the cut keeps what was flushed.
TEST_F(PowerCutFileSystem, PowerGoesThoughAnotherNamespaceHoldsTheMount) {
    if (!Mounted()) GTEST_SKIP();
    int ready[2];
    int hold[2];
    ASSERT_EQ(pipe2(ready, O_CLOEXEC), 0);
    ASSERT_EQ(pipe2(hold, O_CLOEXEC), 0);
    const pid_t holder = fork();
    if (holder == 0) {
        // A namespace of its own whose mounts no unmount outside reaches, held until told.
        char byte = 0;
        const bool made = unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
        if (!made || write(ready[1], &byte, 1) != 1) _exit(1);
        close(hold[1]);
        while (read(hold[0], &byte, 1) > 0) {
        }
        _exit(0);
    }
    ASSERT_GT(holder, 0);
    close(ready[1]);
    close(hold[0]);
    char byte = 0;
    const bool holding = read(ready[0], &byte, 1) == 1;
    close(ready[0]);
    const std::string root = base + "/mount";
    Write(root + "/kept", "changed");
    EXPECT_TRUE(Flush(root + "/kept"));
    Write(root + "/folder/a", "changed, not flushed");
    const std::string cut = volume.CutThePower();
    close(hold[1]);
    int status = 0;
    waitpid(holder, &status, 0);
    ASSERT_TRUE(holding) << "no namespace holds the mount";
    ASSERT_EQ(cut, "");
    EXPECT_EQ(Tree(root), (std::map<std::string, std::string>{{"kept", "changed"}, {"folder", "<folder>"}, {"folder/a", "a"}}));
}

// A flush of a path holding the text given fails with EIO and keeps nothing; others hold.
TEST_F(PowerCutFileSystem, FailsTheFlushesItIsToldTo) {
    if (!Mounted("/folder/")) GTEST_SKIP();
    const std::string root = base + "/mount";
    Write(root + "/folder/a", "changed");
    errno = 0;
    EXPECT_FALSE(Flush(root + "/folder/a"));
    EXPECT_EQ(errno, EIO);
    Write(root + "/kept", "changed");
    EXPECT_TRUE(Flush(root + "/kept"));
    ASSERT_EQ(volume.CutThePower(), "");
    EXPECT_EQ(Tree(root), (std::map<std::string, std::string>{{"kept", "changed"}, {"folder", "<folder>"}, {"folder/a", "a"}}));
}

}  // namespace
