#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "core/files.h"

namespace {

TEST(PathSize, TellsNothingFolderOrFileSizeFollowingLinks) {
    char pattern[] = "/tmp/talven-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path sandbox = pattern;
    std::ofstream(sandbox / "empty").close();
    std::ofstream(sandbox / "five") << "12345";
    std::filesystem::create_directory(sandbox / "folder");
    std::filesystem::create_symlink(sandbox / "five", sandbox / "link-to-file");
    std::filesystem::create_symlink(sandbox / "folder", sandbox / "link-to-folder");
    std::filesystem::create_symlink(sandbox / "gone", sandbox / "dangling");

    EXPECT_EQ(PathSize((sandbox / "missing").string()), NothingThere);
    EXPECT_EQ(PathSize((sandbox / "empty").string()), 0);
    EXPECT_EQ(PathSize((sandbox / "five").string()), 5);
    EXPECT_EQ(PathSize((sandbox / "folder").string()), FolderThere);
    EXPECT_EQ(PathSize((sandbox / "folder/").string()), FolderThere);
    EXPECT_EQ(PathSize((sandbox / "link-to-file").string()), 5);
    EXPECT_EQ(PathSize((sandbox / "link-to-folder").string()), FolderThere);
    EXPECT_EQ(PathSize((sandbox / "dangling").string()), NothingThere);
    EXPECT_EQ(PathSize(""), NothingThere);

    std::filesystem::remove_all(sandbox);
}

}  // namespace
