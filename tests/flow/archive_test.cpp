// The archive lies in a folder that other users can write to: what lies at its path is
// installed only when it is the user's own file that no one else can have changed, and
// the download never writes through a link or into another user's file.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "core/settings.h"
#include "program_fixture.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> consentScript = {"wait window", "wait control", "wait window", "wait window"};
constexpr uid_t anotherUser = 65534;  // nobody

class ArchiveTest : public ProgramTest {
protected:
    void SetUp() override {
        ProgramTest::SetUp();
        ServeRelease("\"2\"");
        installFolder = sandbox + "/Apps/";
        PlaceOldBundle(installFolder);
    }

    ProgramRun Update() { return Run(consentScript, {"1.5", installFolder}); }

    bool Installed(const ProgramRun& run) const {
        return HasOperation(run, "set-text c4 \"TALVEN 2 설치 중..\"") ||
               ReadTextFile(installFolder + "TalvenLauncher.app/Contents/version.txt") != "old\n";
    }

    // A complete archive, byte for byte what the service offers, at the archive path.
    void PlantCompleteArchive(fs::perms permissions, uid_t owner) {
        fs::copy_file(sampleArchive, archivePath);
        fs::permissions(archivePath, permissions);
        ASSERT_EQ(chown(archivePath.c_str(), owner, static_cast<gid_t>(-1)), 0);
    }

    std::string installFolder;
};

TEST_F(ArchiveTest, OwnCompleteArchiveIsInstalledWithoutADownload) {
    PlantCompleteArchive(fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read, geteuid());
    const ProgramRun run = Update();
    EXPECT_TRUE(Installed(run));
    EXPECT_FALSE(Requested("/api/clients/"));
}

TEST_F(ArchiveTest, ArchiveOthersCouldWriteIsDownloadedAnew) {
    for (const fs::perms writable : {fs::perms::others_write, fs::perms::group_write}) {
        fs::remove(archivePath);
        ClearRequestLog();
        PlaceOldBundle(installFolder);
        PlantCompleteArchive(fs::perms::owner_read | fs::perms::owner_write | writable, geteuid());
        const ProgramRun run = Update();
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_TRUE(Requested("/api/clients/download")) << "the planted file is not installed";
        EXPECT_TRUE(Installed(run)) << "the download replaces it and is installed";
        const fs::perms now = fs::status(archivePath).permissions();
        EXPECT_EQ(now & (fs::perms::group_write | fs::perms::others_write), fs::perms::none);
    }
}

TEST_F(ArchiveTest, AnotherUsersArchiveIsNeitherInstalledNorTouched) {
    PlantCompleteArchive(fs::perms::owner_read | fs::perms::owner_write | fs::perms::others_read, anotherUser);
    const ProgramRun run = Update();
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(Installed(run));
    EXPECT_EQ(OperationsStartingWith(run, "alert").size(), 0u) << "a refused download ends quietly";
    struct stat status;
    ASSERT_EQ(lstat(archivePath.c_str(), &status), 0) << "another user's file stays";
    EXPECT_EQ(status.st_uid, anotherUser);
    EXPECT_EQ(ReadTextFile(archivePath), ReadTextFile(sampleArchive));
}

TEST_F(ArchiveTest, LinkAtTheArchivePathNeverReachesTheUsersFile) {
    const std::string document = sandbox + "/run/document.txt";
    const std::string content = "the user's own document\n";
    for (const bool serverBreaks : {false, true}) {
        SCOPED_TRACE(serverBreaks ? "download broken half-way" : "download served whole");
        fs::remove(archivePath);
        WriteTextFile(document, content);
        fs::create_symlink(document, archivePath);
        if (serverBreaks) SetDevServerRule(server, "/api/clients/download", CutRule());
        const ProgramRun run = Update();
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_FALSE(Installed(run));
        EXPECT_EQ(ReadTextFile(document), content);
        EXPECT_TRUE(fs::is_symlink(archivePath));
    }
}

TEST_F(ArchiveTest, LinkToACompleteArchiveElsewhereIsNotInstalled) {
    const std::string elsewhere = sandbox + "/run/elsewhere.zip";
    fs::copy_file(sampleArchive, elsewhere);
    fs::create_symlink(elsewhere, archivePath);
    const ProgramRun run = Update();
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(Installed(run));
    EXPECT_EQ(ReadTextFile(elsewhere), ReadTextFile(sampleArchive));
}

TEST_F(ArchiveTest, FolderAtTheArchivePathIsLeftAloneAndTheRunEndsQuietly) {
    WriteTextFile(archivePath + "/inside.txt", "kept\n");
    const ProgramRun run = Update();
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(Installed(run));
    EXPECT_EQ(OperationsStartingWith(run, "alert").size(), 0u);
    EXPECT_EQ(ReadTextFile(archivePath + "/inside.txt"), "kept\n");
    EXPECT_EQ(run.operations.back(), "release");
}

}  // namespace
