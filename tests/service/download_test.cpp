// File downloads against the local update service, into a sandbox folder.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "service/request.h"
#include "service/transfer_limits.h"
#include "service_fixture.h"

namespace {

class DownloadTest : public ServiceTest {
protected:
    void SetUp() override {
        ServiceTest::SetUp();
        target = scratch + "/TALVEN.zip";
    }

    // Serves bytes as /api/clients/download?file_path=mac%2Fa/b.zip.
    void ServeArchive(const std::string& bytes) {
        std::filesystem::create_directories(root + "/clients/mac/a");
        WriteFile(root + "/clients/mac/a/b.zip", bytes);
    }

    // Downloads the archive into path and waits for the end.
    TransferStatus Fetch(const std::string& path, std::vector<TransferStatus>* seen = nullptr) {
        ServiceRequest* request = StartDownload(Url(archivePath).c_str(), path.c_str());
        EXPECT_NE(request, nullptr);
        if (request == nullptr) return Running;
        const TransferStatus end = WaitForEnd(request, seen);
        if (end != Running) FinishRequest(request);
        return end;
    }

    const std::string archivePath = "/api/clients/download?file_path=mac%2Fa/b.zip";
    std::string target;
};

DevServerRule Rule(int status = 0) {
    DevServerRule rule;
    rule.status = status;
    return rule;
}

TEST_F(DownloadTest, WholeFileArrives) {
    const std::string archive = SampleBytes(3 * 1024 * 1024 + 17);
    ServeArchive(archive);
    EXPECT_EQ(Fetch(target), Success);
    EXPECT_TRUE(ReadFile(target) == archive);
    struct stat st;
    ASSERT_EQ(stat(target.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"GET " + archivePath + " 200"}));
}

// An error answer is a completed transfer: its page becomes the file.
TEST_F(DownloadTest, ErrorPageBecomesTheFile) {
    DevServerRule rule = Rule(404);
    rule.body = "<html>no such build</html>";
    SetDevServerRule(server, "/api/clients/download", rule);
    EXPECT_EQ(Fetch(target), Success);
    EXPECT_EQ(ReadFile(target), "<html>no such build</html>");
}

// A file already at the target is replaced from its first byte, not overwritten in part.
TEST_F(DownloadTest, ExistingFileReplaced) {
    WriteFile(target, std::string(200000, 'x'));
    ServeArchive("short archive");
    EXPECT_EQ(Fetch(target), Success);
    EXPECT_EQ(ReadFile(target), "short archive");
}

// The connection breaks half-way: Failed, and the partial file is already gone when
// Failed is first seen.
TEST_F(DownloadTest, BrokenTransferLeavesNoFile) {
    ServeArchive(SampleBytes(4 * 1024 * 1024));
    DevServerRule rule;
    rule.cut = true;
    SetDevServerRule(server, "/api/clients/download", rule);
    ServiceRequest* request = StartDownload(Url(archivePath).c_str(), target.c_str());
    TransferStatus status = 0;
    while ((status = TransferProgress(request)) >= 0) {
    }
    EXPECT_FALSE(Exists(target));
    EXPECT_EQ(status, Failed);
    FinishRequest(request);
}

TEST_F(DownloadTest, MissingFolderCreatesNothing) {
    ServeArchive("data");
    EXPECT_EQ(Fetch(scratch + "/absent/TALVEN.zip"), Failed);
    EXPECT_FALSE(Exists(scratch + "/absent"));
}

// Whatever stands at the target and is not a regular file of ours fails the download
// and is left exactly as it was.
TEST_F(DownloadTest, ForeignThingsAtTheTargetUntouched) {
    ServeArchive("new archive");
    const std::string victim = scratch + "/victim.txt";
    WriteFile(victim, "precious data");

    ASSERT_EQ(symlink(victim.c_str(), target.c_str()), 0);
    EXPECT_EQ(Fetch(target), Failed) << "symbolic link";
    EXPECT_EQ(ReadFile(victim), "precious data");
    char link[4096] = {};
    EXPECT_EQ(readlink(target.c_str(), link, sizeof link - 1), static_cast<ssize_t>(victim.size()));
    EXPECT_EQ(victim, link);
    unlink(target.c_str());

    ASSERT_EQ(symlink((scratch + "/not-yet").c_str(), target.c_str()), 0);
    EXPECT_EQ(Fetch(target), Failed) << "dangling symbolic link";
    EXPECT_FALSE(Exists(scratch + "/not-yet"));
    unlink(target.c_str());

    ASSERT_EQ(mkfifo(target.c_str(), 0600), 0);
    EXPECT_EQ(Fetch(target), Failed) << "FIFO";
    struct stat st;
    EXPECT_TRUE(lstat(target.c_str(), &st) == 0 && S_ISFIFO(st.st_mode));
    unlink(target.c_str());

    ASSERT_EQ(mkdir(target.c_str(), 0700), 0);
    EXPECT_EQ(Fetch(target), Failed) << "folder";
    EXPECT_TRUE(lstat(target.c_str(), &st) == 0 && S_ISDIR(st.st_mode));
    rmdir(target.c_str());
}

// Another user's file at the target is not ours to replace (needs root to set up).
TEST_F(DownloadTest, OtherUsersFileUntouched) {
    if (geteuid() != 0) GTEST_SKIP() << "changing a file's owner needs root";
    ServeArchive("new archive");
    WriteFile(target, "someone else's");
    ASSERT_EQ(chown(target.c_str(), 65534, 65534), 0);
    EXPECT_EQ(Fetch(target), Failed);
    EXPECT_EQ(ReadFile(target), "someone else's");
}

// Progress is 0 until the first byte: here the handshake never ends, so no byte comes.
TEST_F(DownloadTest, ProgressZeroBeforeFirstByte) {
    std::vector<int> sockets;
    const int port = FullListener(&sockets);
    ASSERT_GT(port, 0);
    transferLimits.connectTimeoutMs = 500;
    const std::string url = "https://127.0.0.1:" + std::to_string(port) + "/x";
    ServiceRequest* request = StartDownload(url.c_str(), target.c_str());
    EXPECT_EQ(TransferProgress(request), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(TransferProgress(request), 0);
    std::vector<TransferStatus> seen;
    EXPECT_EQ(WaitForEnd(request, &seen), Failed) << "connect time-out";
    FinishRequest(request);
    for (const int fd : sockets) close(fd);
    EXPECT_TRUE(std::all_of(seen.begin(), seen.end() - 1, [](TransferStatus s) { return s == 0; }));
    EXPECT_FALSE(Exists(target));
}

// A throttled download reports a rising byte count, then Success.
TEST_F(DownloadTest, ProgressRises) {
    const std::string archive = SampleBytes(300000);
    ServeArchive(archive);
    DevServerRule rule;
    rule.throttle = 600000;  // about half a second
    SetDevServerRule(server, "/api/clients/download", rule);
    std::vector<TransferStatus> seen;
    EXPECT_EQ(Fetch(target, &seen), Success);
    seen.pop_back();
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    std::vector<TransferStatus> distinct = seen;
    distinct.erase(std::unique(distinct.begin(), distinct.end()), distinct.end());
    EXPECT_GE(distinct.size(), 4u) << "counts seen between 0 and the end";
    EXPECT_LE(seen.back(), static_cast<TransferStatus>(archive.size()));
    EXPECT_TRUE(ReadFile(target) == archive);
}

// A transfer whose data stops flowing is cut off after the stall limit.
TEST_F(DownloadTest, StallFails) {
    ServeArchive(SampleBytes(100000));
    DevServerRule rule;
    rule.stallSeconds = 30;
    SetDevServerRule(server, "/api/clients/download", rule);
    transferLimits.stallSeconds = 1;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Fetch(target), Failed);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(1));
    EXPECT_FALSE(Exists(target));
}

// A pause shorter than the stall limit is waited out.
TEST_F(DownloadTest, ShortPauseSurvives) {
    const std::string archive = SampleBytes(100000);
    ServeArchive(archive);
    DevServerRule rule;
    rule.stallSeconds = 1;
    SetDevServerRule(server, "/api/clients/download", rule);
    transferLimits.stallSeconds = 4;
    EXPECT_EQ(Fetch(target), Success);
    EXPECT_TRUE(ReadFile(target) == archive);
}

TEST_F(DownloadTest, RedirectFollowed) {
    ServeArchive("moved archive");
    DevServerRule rule;
    rule.redirect = archivePath;
    SetDevServerRule(server, "/elsewhere", rule);
    ServiceRequest* request = StartDownload(Url("/elsewhere").c_str(), target.c_str());
    EXPECT_EQ(WaitForEnd(request), Success);
    FinishRequest(request);
    EXPECT_EQ(ReadFile(target), "moved archive");
}

// Several downloads at once, each on its own worker.
TEST_F(DownloadTest, ConcurrentDownloads) {
    const std::string archive = SampleBytes(1024 * 1024);
    ServeArchive(archive);
    std::vector<ServiceRequest*> requests;
    for (int i = 0; i < 4; ++i) {
        const std::string path = scratch + "/copy" + std::to_string(i);
        requests.push_back(StartDownload(Url(archivePath).c_str(), path.c_str()));
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(WaitForEnd(requests[i]), Success);
        FinishRequest(requests[i]);
        EXPECT_TRUE(ReadFile(scratch + "/copy" + std::to_string(i)) == archive);
    }
}

TEST(DownloadArgumentsTest, MissingArgumentGivesNoRequest) {
    EXPECT_EQ(StartDownload(nullptr, "/nonexistent-folder/x"), nullptr);
    EXPECT_EQ(StartDownload("https://localhost/", nullptr), nullptr);
}

}  // namespace
