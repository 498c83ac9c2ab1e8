// Folder removal on real trees in a sandbox: everything inside goes, links are never
// followed, what they point to stays untouched, and a name that no longer names the folder
// opened is never removed.
#include "core/folder_removal.h"

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "sandbox.h"

namespace {

namespace fs = std::filesystem;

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
    WriteFile(bundle_ + "/Contents/Resources/locked.txt", "read only", 0400);
    fs::create_symlink(outside_ + "/keep", bundle_ + "/Contents/link-to-folder");
    fs::create_symlink(outside_ + "/lone.txt", bundle_ + "/Contents/Resources/link-to-file");
    fs::create_symlink(outside_ + "/nothing", bundle_ + "/dangling");
    fs::create_symlink("..", bundle_ + "/Contents/loop");
    fs::create_symlink(outside_, bundle_ + "/Contents/Resources/a/b/up");

    EXPECT_TRUE(RemoveFolderTree(bundle_));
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

}  // namespace
