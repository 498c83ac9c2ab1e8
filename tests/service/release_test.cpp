// The build-log query and the package download, through the installer's state.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "core/settings.h"
#include "core/state.h"
#include "service/release.h"
#include "service/request.h"
#include "service_fixture.h"

namespace {

class ReleaseTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        installer = InstallerState{};
        installer.serverHost = DevelopmentServerHost;
        installer.platformTag = PlatformTag;
        std::filesystem::create_directories(TempFolder);
    }
    void TearDown() override {
        std::filesystem::remove(ArchivePath());
        installer = InstallerState{};
        ServiceTest::TearDown();
    }
};

// The record's fields reach the state, and the package URL is put together from them
// with only the separator encoded.
TEST_F(ReleaseTest, BuildLogFillsTheRelease) {
    DevServerRule rule;
    rule.body = R"({"id":7,"version":"2.1","url":"a/b.zip","bytes":1048576})";
    SetDevServerRule(server, "/api/buildlogs/mac/latest", rule);
    ServiceRequest* request = RequestBuildLog();
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(TransferProgress(request), Success);
    ReadBuildLog(request);
    EXPECT_EQ(installer.latestVersion, 2.1);
    EXPECT_EQ(installer.packageBytes, 1048576);
    EXPECT_EQ(installer.packageFileName, "TALVEN.zip");
    EXPECT_EQ(installer.packageUrl,
              std::string("https://") + DevelopmentServerHost + "/api/clients/download?file_path=mac%2Fa/b.zip");
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"GET /api/buildlogs/mac/latest 200"}));
}

// The record of a build names its id, version, url and bytes so that builds whose texts
// hold line breaks or the other members' names never read alike.
TEST_F(ReleaseTest, BuildRecordTellsEveryBuildApart) {
    const std::vector<std::string> logs = {
        R"({"id":7,"version":"2","url":"a.zip","bytes":9})",
        R"({"id":8,"version":"2","url":"a.zip","bytes":9})",
        R"({"id":7,"version":"2.0","url":"a.zip","bytes":9})",
        R"({"id":7,"version":"2","url":"b.zip","bytes":9})",
        R"({"id":7,"version":"2","url":"a.zip","bytes":10})",
        R"({"id":7,"version":"2\nurl 5:a.zip","url":"b","bytes":9})",
        R"({"id":7,"version":"2","url":"a.zip\nbytes 9","bytes":9})",
        R"({"id":7,"version":"2\nurl","url":"a.zip","bytes":9})",
    };
    std::set<std::string> records;
    for (const std::string& log : logs) {
        SCOPED_TRACE(log);
        DevServerRule rule;
        rule.body = log;
        SetDevServerRule(server, "/api/buildlogs/mac/latest", rule);
        ReadBuildLog(RequestBuildLog());
        EXPECT_FALSE(installer.buildRecord.empty());
        records.insert(installer.buildRecord);
        ReadBuildLog(RequestBuildLog());
        EXPECT_TRUE(records.contains(installer.buildRecord)) << "the same build, the same record";
    }
    EXPECT_EQ(records.size(), logs.size());
}

// Sizes beyond 32 bits reach the state whole.
TEST_F(ReleaseTest, SizeBeyond32BitsIsKeptWhole) {
    DevServerRule rule;
    rule.body = R"({"version":"2","url":"a.zip","bytes":6442450949})";
    SetDevServerRule(server, "/api/buildlogs/mac/latest", rule);
    ReadBuildLog(RequestBuildLog());
    EXPECT_EQ(installer.packageBytes, (int64_t{3} << 31) + 5);
    EXPECT_NE(installer.buildRecord.find("\nbytes 10:6442450949\n"), std::string::npos) << installer.buildRecord;
}

// The url member goes into the query unchanged: no encoding beyond the separator.
TEST_F(ReleaseTest, PackageDownloadIntoTheTemporaryFolder) {
    DevServerRule rule;
    rule.body = R"({"version":"3","url":"v3/TALVEN%201.zip","bytes":9})";
    SetDevServerRule(server, "/api/buildlogs/mac/latest", rule);
    ReadBuildLog(RequestBuildLog());
    std::filesystem::create_directories(root + "/clients/mac/v3");
    WriteFile(root + "/clients/mac/v3/TALVEN 1.zip", "9 bytes!!");
    // The temporary folder is the build's own, shared with the flow tests, which may leave a
    // link there that the download rightly refuses to write through.
    std::filesystem::remove(ArchivePath());
    ServiceRequest* download = StartPackageDownload();
    ASSERT_NE(download, nullptr);
    EXPECT_EQ(WaitForEnd(download), Success);
    FinishRequest(download);
    EXPECT_EQ(ArchivePath(), std::string(TempFolder) + "TALVEN.zip");
    EXPECT_EQ(ReadFile(ArchivePath()), "9 bytes!!");
    EXPECT_EQ(LogLines().back(), "GET /api/clients/download?file_path=mac%2Fv3/TALVEN%201.zip 200");
}

}  // namespace
