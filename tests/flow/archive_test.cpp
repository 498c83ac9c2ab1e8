// The archive lies in a folder that other users can write to. What lies at its path is
// installed without a download only when it is the user's own unshared file that a
// record beside it names as the announced build; whatever the program must not touch
// there is left alone, and the download goes into a private folder of the run instead.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>

#include "core/fault_points.h"
#include "core/settings.h"
#include "core/text.h"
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
        fs::remove_all(installFolder);  // nothing an earlier test left in it
        PlaceOldBundle(installFolder);
        recordPath = archivePath + ".build";
    }

    ProgramRun Update() {
        PlaceOldBundle(installFolder);
        ClearRequestLog();
        return Run(consentScript, {"1.5", installFolder});
    }

    bool Installed(const ProgramRun& run) const {
        return HasOperation(run, "set-text c4 \"TALVEN 2 설치 완료\"") &&
               ReadTextFile(installFolder + "TalvenLauncher.app/Contents/version.txt") == "new\n";
    }

    std::string installFolder;
    std::string recordPath;
};

TEST_F(ArchiveTest, RecordedArchiveOfTheAnnouncedBuildIsInstalledWithoutADownload) {
    ASSERT_TRUE(Installed(Update()));
    EXPECT_TRUE(Requested("/api/clients/download"));
    struct stat status;
    ASSERT_EQ(lstat(recordPath.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u);

    const ProgramRun again = Update();
    EXPECT_EQ(again.exitStatus, 0);
    EXPECT_TRUE(Installed(again));
    EXPECT_FALSE(Requested("/api/clients/"));
}

// An archive of the announced size left from an earlier run, but not recorded as the
// announced build, is downloaded anew and the download is installed.
TEST_F(ArchiveTest, LeftoverArchiveNotRecordedAsTheAnnouncedBuildIsDownloadedAnew) {
    struct Case {
        const char* name;
        std::function<void()> change;  // applied after a run that recorded build 7
    };
    const std::vector<Case> cases = {
        {"no record", [this] { fs::remove(recordPath); }},
        {"a record of another build", [this] { ServeBuild(8, "\"2\"", sampleArchive, "TalvenClienzip"); }},
        {"a record, but the contents altered", [this] {
             std::fstream archive(archivePath, std::ios::in | std::ios::out | std::ios::binary);
             archive.seekp(10);
             archive.put('#');  // same size, one byte changed
         }},
        {"a record, but others may write the archive", [this] {
             fs::permissions(archivePath, fs::perms::group_write | fs::perms::others_write, fs::perm_options::add);
         }},
        {"a record others may write", [this] {
             fs::permissions(recordPath, fs::perms::others_write, fs::perm_options::add);
         }},
        {"a record that is a link to the right record", [this] {
             fs::rename(recordPath, sandbox + "/run/record");
             fs::create_symlink(sandbox + "/run/record", recordPath);
         }},
        // Someone else's second name would keep the file, or bring a deleted one back.
        {"a record, but the archive has a second name", [this] {
             fs::create_hard_link(archivePath, std::string(TempFolder) + "kept-copy.zip");
         }},
        // The production service is out of reach in a test build: the development run's
        // record is made to name another host instead.
        {"a record of another service", [this] {
             std::string record = ReadTextFile(recordPath);
             const std::string host = LengthPrefixedField("host", DevelopmentServerHost);
             ASSERT_NE(record.find(host), std::string::npos);
             record.replace(record.find(host), host.size(), LengthPrefixedField("host", ProductionServerHost));
             fs::remove(recordPath);
             WriteTextFile(recordPath, record);
             fs::permissions(recordPath, fs::perms::owner_read | fs::perms::owner_write);
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        fs::remove(archivePath);
        fs::remove(recordPath);
        fs::remove(std::string(TempFolder) + "kept-copy.zip");
        ServeRelease("\"2\"");
        ASSERT_TRUE(Installed(Update()));
        row.change();
        const ProgramRun run = Update();
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_TRUE(Requested("/api/clients/download"));
        EXPECT_TRUE(Installed(run));
        EXPECT_EQ(ReadTextFile(archivePath), ReadTextFile(sampleArchive));
        EXPECT_EQ(fs::status(archivePath).permissions() & (fs::perms::group_write | fs::perms::others_write),
                  fs::perms::none);
    }
}

// Whatever holds the archive's or the record's path and is not the user's own file is
// left exactly as it was; the update is downloaded into a private folder of the run,
// installed from there, and the folder is gone at the end.
TEST_F(ArchiveTest, ForeignThingAtTheSharedPathIsLeftAloneAndTheUpdateStillInstalls) {
    const std::string document = sandbox + "/run/document.txt";
    const std::string elsewhere = sandbox + "/run/elsewhere.zip";
    struct Case {
        const char* name;
        bool needsRoot;
        std::function<void()> place;
        std::function<bool()> unchanged;
    };
    const auto linkToDocument = [document](const std::string& path) {
        WriteTextFile(document, "the user's own document\n");
        fs::create_symlink(document, path);
    };
    const auto documentAndLinkKept = [document](const std::string& path) {
        return ReadTextFile(document) == "the user's own document\n" && fs::is_symlink(path) &&
               fs::read_symlink(path) == document;
    };
    const std::vector<Case> cases = {
        {"another user's complete archive", true,
         [this] {
             fs::copy_file(sampleArchive, archivePath);
             ASSERT_EQ(chown(archivePath.c_str(), anotherUser, static_cast<gid_t>(-1)), 0);
         },
         [this] {
             struct stat status;
             return lstat(archivePath.c_str(), &status) == 0 && status.st_uid == anotherUser &&
                    ReadTextFile(archivePath) == ReadTextFile(sampleArchive);
         }},
        {"a link to the user's document", false, [&] { linkToDocument(archivePath); },
         [&] { return documentAndLinkKept(archivePath); }},
        {"a link to a complete archive elsewhere", false,
         [this, elsewhere] {
             fs::copy_file(sampleArchive, elsewhere);
             fs::create_symlink(elsewhere, archivePath);
         },
         [this, elsewhere] {
             return fs::read_symlink(archivePath) == elsewhere && ReadTextFile(elsewhere) == ReadTextFile(sampleArchive);
         }},
        {"a folder", false, [this] { WriteTextFile(archivePath + "/inside.txt", "kept\n"); },
         [this] { return ReadTextFile(archivePath + "/inside.txt") == "kept\n"; }},
        {"a FIFO", false, [this] { ASSERT_EQ(mkfifo(archivePath.c_str(), 0666), 0); },
         [this] { return fs::is_fifo(archivePath); }},
        {"a link at the record's path", false, [&] { linkToDocument(recordPath); },
         [&] { return documentAndLinkKept(recordPath) && !fs::exists(archivePath); }},
        {"another user's file at the record's path", true,
         [this] {
             WriteTextFile(recordPath, "someone else's\n");
             ASSERT_EQ(chown(recordPath.c_str(), anotherUser, static_cast<gid_t>(-1)), 0);
         },
         [this] { return ReadTextFile(recordPath) == "someone else's\n" && !fs::exists(archivePath); }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        if (row.needsRoot && geteuid() != 0) continue;  // giving a file to another user needs root
        fs::remove_all(archivePath);
        fs::remove(recordPath);
        fs::remove(elsewhere);
        row.place();
        const ProgramRun run = Update();
        EXPECT_EQ(run.exitStatus, 0);
        EXPECT_TRUE(Requested("/api/clients/download"));
        EXPECT_TRUE(Installed(run));
        EXPECT_TRUE(row.unchanged());
        EXPECT_EQ(PrivateFoldersLeft(), std::vector<std::string>{});
    }
}

// A download into the private folder that fails says so, and the folder is gone too.
TEST_F(ArchiveTest, FailedDownloadIntoThePrivateFolderLeavesNothing) {
    const std::string document = sandbox + "/run/document.txt";
    WriteTextFile(document, "the user's own document\n");
    fs::create_symlink(document, archivePath);
    SetDevServerRule(server, "/api/clients/download", CutRule());
    const ProgramRun run = Update();
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(HasOperation(run, "set-text c4 \"TALVEN 2 설치 중..\""));
    EXPECT_EQ(OperationsStartingWith(run, "alert stop-icon"),
              (std::vector<std::string>{
                  "alert stop-icon \"오류\" \"서버에 연결할 수 없거나 연결이 끊어져 다운로드하지 못했습니다.\" buttons=OK"}));
    EXPECT_EQ(ReadTextFile(document), "the user's own document\n");
    EXPECT_TRUE(fs::is_symlink(archivePath));
    EXPECT_EQ(PrivateFoldersLeft(), std::vector<std::string>{});
    EXPECT_EQ(ReadTextFile(installFolder + "TalvenLauncher.app/Contents/version.txt"), "old\n");
}

// A file put at the shared path between the download's end and its recording (another
// file of the user's, of the same size) is neither recorded nor installed, nor removed.
TEST_F(ArchiveTest, SharedFileReplacedAfterTheDownloadIsNeitherRecordedNorInstalled) {
    const std::string other = MakeArchive("Other", "odd\n");
    ASSERT_EQ(fs::file_size(other), fs::file_size(sampleArchive));
    const std::string held = sandbox + "/run/held";
    environment = {FaultSetting("TALVEN_FAULT_HOLD", {FaultStep::Downloaded}), "TALVEN_FAULT_HOLD_FILE=" + held};
    PlaceOldBundle(installFolder);
    const pid_t program = Start(consentScript, {"1.5", installFolder});
    ASSERT_TRUE(AwaitHeld(program, held)) << "the download never ended";
    const std::string replacement = std::string(TempFolder) + "replacement.zip";
    fs::copy_file(other, replacement);
    fs::permissions(replacement, fs::perms::owner_read | fs::perms::owner_write);
    fs::rename(replacement, archivePath);
    fs::remove(held);
    const ProgramRun run = Finish(program);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_FALSE(HasOperation(run, "set-text c4 \"TALVEN 2 설치 중..\""));
    EXPECT_EQ(ReadTextFile(installFolder + "TalvenLauncher.app/Contents/version.txt"), "old\n");
    EXPECT_FALSE(fs::exists(fs::symlink_status(recordPath)));
    EXPECT_EQ(ReadTextFile(archivePath), ReadTextFile(other)) << "not the program's to remove";
}

// Another name linked to the shared archive while it is downloaded (macOS has no protected
// hard links) takes away its trust, not the update: the file received moves into a private
// folder of the run and installs from there, with no second download; the other name is
// all that stays of it.
TEST_F(ArchiveTest, ArchiveLinkedElsewhereDuringTheDownloadIsInstalledPrivately) {
    const std::string held = sandbox + "/run/held";
    const std::string linked = std::string(TempFolder) + "linked-name.zip";
    environment = {FaultSetting("TALVEN_FAULT_HOLD", {FaultStep::Downloaded}), "TALVEN_FAULT_HOLD_FILE=" + held};
    PlaceOldBundle(installFolder);
    ClearRequestLog();
    const pid_t program = Start(consentScript, {"1.5", installFolder});
    ASSERT_TRUE(AwaitHeld(program, held)) << "the download never ended";
    fs::create_hard_link(archivePath, linked);
    fs::remove(held);
    const ProgramRun run = Finish(program);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(Installed(run));
    EXPECT_EQ(OperationsStartingWith(run, "alert"), std::vector<std::string>{});
    int downloads = 0;
    for (const std::string& line : RequestLog()) downloads += line.starts_with("GET /api/clients/download");
    EXPECT_EQ(downloads, 1);
    EXPECT_FALSE(fs::exists(fs::symlink_status(archivePath)));
    EXPECT_FALSE(fs::exists(fs::symlink_status(recordPath)));
    EXPECT_EQ(ReadTextFile(linked), ReadTextFile(sampleArchive));
    EXPECT_EQ(PrivateFoldersLeft(), std::vector<std::string>{});
    const std::string log = ReadTextFile(RunLogPath());
    EXPECT_NE(log.find("download: another name was linked to the archive received"), std::string::npos) << log;
    EXPECT_NE(log.find("download: into the private folder"), std::string::npos) << log;
}

}  // namespace
