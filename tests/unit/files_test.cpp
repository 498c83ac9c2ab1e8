/*
 * Checks the file functions of core/files.h against real files, links, FIFOs and folders laid out
 * under /tmp, looking both at what they return and at what they leave on disk. The PathSize test
 * makes and removes its own folder, while the others work in the fixture's sandbox. A FileIdentity
 * filled in by CreateOwnFile or ArchiveFingerprint is handed on to SameTrustedFile, and text
 * written by ReplaceOwnFile is judged by TrustedFileHolds. Steps within a test build on the modes,
 * links and contents left by the steps before them, so their order matters.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <vector>

#include "core/files.h"

namespace {

TEST(PathSize, TellsNothingFolderOrFileSizeFollowingLinks) {
    // mkdtemp writes the name it chose over the six X's, so the pattern has to be a writable
    // array.
    char pattern[] = "/tmp/talven-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::filesystem::path sandbox = pattern;
    std::ofstream(sandbox / "empty").close();
    // The unnamed stream is destroyed at the end of the statement, so the five bytes are in the
    // file before PathSize looks.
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
    // The target's 5 bytes are expected, not the length of the link itself; a link whose target
    // was never made counts as nothing there.
    EXPECT_EQ(PathSize((sandbox / "link-to-file").string()), 5);
    EXPECT_EQ(PathSize((sandbox / "link-to-folder").string()), FolderThere);
    EXPECT_EQ(PathSize((sandbox / "dangling").string()), NothingThere);
    EXPECT_EQ(PathSize(""), NothingThere);

    std::filesystem::remove_all(sandbox);
}

// A fresh folder for one test, removed afterwards.
class FilesTest : public ::testing::Test {
protected:
    // A fatal failure here skips the test's body but not TearDown, which then finds sandbox still
    // empty.
    void SetUp() override {
        char pattern[] = "/tmp/talven-files-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        sandbox = pattern;
    }
    void TearDown() override { std::filesystem::remove_all(sandbox); }

    std::string Path(const std::string& name) const { return (sandbox / name).string(); }
    // Follows links, and gives "" for a file that cannot be opened, so an empty result does not
    // tell a missing file from an empty one.
    static std::string Read(const std::string& path) {
        std::ifstream file(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

    std::filesystem::path sandbox;
};

// What may be taken, created over or trusted at a path, by what stands there.
TEST_F(FilesTest, WhatStandsAtAPathDecidesWhetherItIsOursToTake) {
    struct Case {
        const char* name;
        std::function<void(const std::string&)> place;
        bool free;     // FreeForUs
        bool created;  // CreateOwnFile succeeds
    };
    // The target of the link row. Its text is read back after every row that runs, which would
    // show a write that went through the link.
    const std::string victim = Path("victim");
    const std::vector<Case> cases = {
        {"nothing", [](const std::string&) {}, true, true},
        {"our file", [](const std::string& p) { std::ofstream(p) << "old"; }, true, true},
        {"our file others may write", [](const std::string& p) {
             std::ofstream(p) << "old";
             // The umask may have taken write bits away when the stream created the file; chmod
             // sets them regardless.
             chmod(p.c_str(), 0666);
         }, true, true},
        {"a link to our file", [&](const std::string& p) { std::filesystem::create_symlink(victim, p); }, false, false},
        {"a dangling link", [&](const std::string& p) { std::filesystem::create_symlink(Path("nowhere"), p); }, false,
         false},
        {"a folder", [](const std::string& p) { std::filesystem::create_directory(p); }, false, false},
        {"a FIFO", [](const std::string& p) { mkfifo(p.c_str(), 0600); }, false, false},
        {"another user's file", [](const std::string& p) {
             std::ofstream(p) << "theirs";
             // ASSERT_EQ returns from this lambda only, so after a failed chown the row's
             // remaining checks still run.
             ASSERT_EQ(chown(p.c_str(), 65534, 65534), 0);
         }, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        if (std::string(c.name) == "another user's file" && geteuid() != 0) continue;  // giving a file away needs root
        // Opening the stream truncates the file, so each row starts from the same victim text.
        std::ofstream(victim) << "victim";
        const std::string target = Path("x");
        std::filesystem::remove_all(target);
        c.place(target);
        // Asked before CreateOwnFile, which changes what stands at the path when it succeeds.
        EXPECT_EQ(FreeForUs(target), c.free);
        FileIdentity identity{};
        const int fd = CreateOwnFile(target, &identity);
        EXPECT_EQ(fd >= 0, c.created);
        if (fd >= 0) {
            close(fd);
            struct stat status;
            // lstat does not follow links, so a link left at the path would fail the regular-file
            // check instead of passing as its target.
            ASSERT_EQ(lstat(target.c_str(), &status), 0);
            EXPECT_TRUE(S_ISREG(status.st_mode));
            // The row that starts at mode 0666 must end at 0600 too, so the old file's mode may
            // not carry over.
            EXPECT_EQ(status.st_mode & 0777, 0600u);
            EXPECT_EQ(status.st_size, 0) << "created anew, not reused";
            EXPECT_TRUE(SameTrustedFile(target, identity));
        }
        EXPECT_EQ(Read(victim), "victim");
        std::filesystem::remove_all(target);
    }
    FileIdentity identity{};
    // A missing parent folder is a failure, and the call must not make that folder on the way.
    EXPECT_EQ(CreateOwnFile(Path("missing/x"), &identity), -1);
    EXPECT_FALSE(std::filesystem::exists(Path("missing")));
}

// A record is read back only from a trusted file, and only when it says exactly that.
TEST_F(FilesTest, RecordHoldsExactlyWhatWasWritten) {
    const std::string record = Path("record");
    const std::string text = "id 7\nversion 3:2.1\n";
    ASSERT_TRUE(ReplaceOwnFile(record, text));
    EXPECT_TRUE(TrustedFileHolds(record, text));
    // The text is 19 bytes long; 23 bytes that begin with it, its first 18 and none at all must
    // each be refused, so matching a prefix is not enough.
    EXPECT_FALSE(TrustedFileHolds(record, text + "more"));
    EXPECT_FALSE(TrustedFileHolds(record, text.substr(0, text.size() - 1)));
    EXPECT_FALSE(TrustedFileHolds(record, ""));
    ASSERT_TRUE(ReplaceOwnFile(record, "")) << "an empty record replaces the old one";
    EXPECT_TRUE(TrustedFileHolds(record, ""));

    ASSERT_TRUE(ReplaceOwnFile(record, text));
    // The contents stay the same, so only the group's write bit can cause the refusal. The mode is
    // put back before the link is tried, to test one cause at a time.
    chmod(record.c_str(), 0620);
    EXPECT_FALSE(TrustedFileHolds(record, text)) << "others may write it";
    chmod(record.c_str(), 0600);
    std::filesystem::create_symlink(record, Path("link"));
    EXPECT_FALSE(TrustedFileHolds(Path("link"), text)) << "through a link";
    // Replacing works on the name: "link" becomes a file of its own holding "other", which is why
    // it is trusted two checks later although the link was refused.
    ASSERT_TRUE(ReplaceOwnFile(Path("link"), "other")) << "the link itself is replaced";
    EXPECT_EQ(Read(record), text) << "never written through a link";
    EXPECT_TRUE(TrustedFileHolds(Path("link"), "other"));
    // A hard link raises the file's link count to 2 without touching its text or mode. Removing
    // that name brings the count back to 1, and the record is trusted again.
    ASSERT_EQ(link(record.c_str(), Path("second name").c_str()), 0);
    EXPECT_FALSE(TrustedFileHolds(record, text)) << "a second name keeps the file for someone else";
    EXPECT_EQ(std::filesystem::remove(Path("second name")), true);
    EXPECT_TRUE(TrustedFileHolds(record, text));
    for (const auto& entry : std::filesystem::directory_iterator(sandbox)) {
        const std::string name = entry.path().filename().string();
        EXPECT_FALSE(name.starts_with("record.") || name.starts_with("link.")) << "a temporary name left: " << name;
    }
    // A plain blocking open for reading would wait here for a writer that never comes, and the
    // test would hang.
    mkfifo(Path("fifo").c_str(), 0600);
    EXPECT_FALSE(TrustedFileHolds(Path("fifo"), text)) << "a FIFO is neither opened nor waited on";
}

// The fingerprint names one file in one state: another file, or other contents of the
// same size, give another.
TEST_F(FilesTest, FingerprintChangesWithTheFileAndItsContents) {
    const std::string archive = Path("archive");
    std::ofstream(archive) << "contents";
    chmod(archive.c_str(), 0600);
    FileIdentity identity{};
    const std::string first = ArchiveFingerprint(archive, &identity);
    ASSERT_FALSE(first.empty());
    EXPECT_EQ(ArchiveFingerprint(archive, &identity), first) << "unchanged file, same fingerprint";
    EXPECT_TRUE(SameTrustedFile(archive, identity));

    // Opening for both reading and writing keeps the contents, so put changes the first byte only:
    // "contents" becomes "Contents", still 8 bytes.
    std::fstream(archive, std::ios::in | std::ios::out | std::ios::binary).put('C');
    const std::string altered = ArchiveFingerprint(archive, &identity);
    EXPECT_NE(altered, first) << "same size, a byte changed";

    std::ofstream(Path("copy")) << "Contents";
    chmod(Path("copy").c_str(), 0600);
    // The renamed file has the same 8 bytes and the same mode as the altered archive, so a
    // fingerprint taken from those alone would not change.
    std::filesystem::rename(Path("copy"), archive);
    EXPECT_NE(ArchiveFingerprint(archive, &identity), altered) << "another file of the same contents";

    chmod(archive.c_str(), 0660);
    EXPECT_EQ(ArchiveFingerprint(archive, &identity), "") << "others may write it";
    EXPECT_EQ(ArchiveFingerprint(Path("missing"), &identity), "");
}

TEST_F(FilesTest, PrivateFoldersAreOursAloneAndGoWithTheirContents) {
    const std::string parent = sandbox.string() + "/";
    std::set<std::string> made;
    for (int i = 0; i < 3; ++i) {
        const std::string folder = MakePrivateFolder(parent);
        ASSERT_FALSE(folder.empty());
        // This also rules out a final slash in the result, since parent_path would then give the
        // folder itself.
        EXPECT_EQ(std::filesystem::path(folder).parent_path(), sandbox);
        struct stat status;
        ASSERT_EQ(lstat(folder.c_str(), &status), 0);
        EXPECT_TRUE(S_ISDIR(status.st_mode));
        EXPECT_EQ(status.st_mode & 0777, 0700u);
        // The set drops duplicates, so a size of 3 after three rounds shows three different names.
        made.insert(folder);
    }
    EXPECT_EQ(made.size(), 3u) << "each has a name of its own";
    EXPECT_EQ(MakePrivateFolder(parent + "missing/"), "");

    const std::string folder = *made.begin();
    std::ofstream(Path("outside")) << "kept";
    std::ofstream(folder + "/TALVEN.zip") << "archive";
    // The link's target lies outside the folder but inside the sandbox, so a removal that followed
    // it would show in the last check.
    std::filesystem::create_symlink(Path("outside"), folder + "/link");
    RemovePrivateFolder(folder);
    EXPECT_FALSE(std::filesystem::exists(folder));
    EXPECT_EQ(Read(Path("outside")), "kept") << "a link inside is removed, not followed";
}

}  // namespace
