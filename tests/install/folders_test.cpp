// Folder removal on real trees in a sandbox: everything inside goes, links are never
// followed, and what they point to stays untouched.
#include "install/folders.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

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

TEST_F(RemoveFolderTreeTest, FinalSlashIsAccepted) {
    WriteFile(bundle_ + "/Contents/Info.plist", "plist");
    EXPECT_TRUE(RemoveFolderTree(bundle_ + "/"));
    EXPECT_FALSE(fs::exists(fs::symlink_status(bundle_)));
}

TEST_F(RemoveFolderTreeTest, NeverFollowsTheLinkItIsGiven) {
    MakeFolder(sandbox_.Path("Apps"));
    fs::create_symlink(outside_ + "/keep", bundle_);
    // A final slash makes the system resolve a link to its folder, so the slashed forms would
    // reach the outside folder unless they are stripped first.
    for (const std::string& path : {bundle_, bundle_ + "/", bundle_ + "//"}) {
        EXPECT_FALSE(RemoveFolderTree(path)) << path;
        EXPECT_TRUE(fs::is_symlink(bundle_)) << path;
        ExpectOutsideUntouched();
    }
}

TEST_F(RemoveFolderTreeTest, AnswersFalseWhenThereIsNoFolder) {
    EXPECT_FALSE(RemoveFolderTree(bundle_));
    EXPECT_FALSE(RemoveFolderTree(""));
    // A plain file in the folder's place is refused and must survive with its content.
    WriteFile(bundle_, "a file, not a bundle");
    EXPECT_FALSE(RemoveFolderTree(bundle_));
    EXPECT_EQ(ReadFile(bundle_), "a file, not a bundle");
}

}  // namespace
