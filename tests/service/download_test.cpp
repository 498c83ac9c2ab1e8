// File downloads against the local update service, into a sandbox folder.
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <csignal>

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

    // Serves bytes as /api/clients/download?file_path=mac%2Fa/b.zip, announced as their size.
    void ServeArchive(const std::string& bytes) {
        std::filesystem::create_directories(root + "/clients/mac/a");
        WriteFile(root + "/clients/mac/a/b.zip", bytes);
        announced = static_cast<int64_t>(bytes.size());
    }

    // Downloads the archive into path and waits for the end; *cause tells why it failed.
    TransferStatus Fetch(const std::string& path, std::vector<TransferStatus>* seen = nullptr,
                         DownloadFailure* cause = nullptr) {
        ServiceRequest* request = StartDownload(Url(archivePath).c_str(), path.c_str(), announced);
        EXPECT_NE(request, nullptr);
        if (request == nullptr) return Running;
        const TransferStatus end = WaitForEnd(request, seen);
        if (cause != nullptr) *cause = DownloadFailureCause(request);
        if (end != Running) FinishRequest(request);
        return end;
    }

    // The cause of a failed download into target; None when it succeeded.
    DownloadFailure FetchCause() {
        DownloadFailure cause = DownloadFailure::None;
        Fetch(target, nullptr, &cause);
        return cause;
    }

    const std::string archivePath = "/api/clients/download?file_path=mac%2Fa/b.zip";
    std::string target;
    int64_t announced = 0;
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

// Only a 200 answer is the archive: any other status fails the download, an error page
// never becomes the file, and a file of the announced size that was there is gone too.
TEST_F(DownloadTest, StatusOtherThan200Fails) {
    ServeArchive("the archive");
    struct Case {
        const char* name;
        DevServerRule rule;
    };
    DevServerRule page = Rule(404);
    page.body = "<html>a page as long</html>";
    DevServerRule redirectToError;
    redirectToError.redirect = "/missing.zip";
    const std::vector<Case> cases = {
        {"204", Rule(204)}, {"404 page", page}, {"500", Rule(500)}, {"201", Rule(201)},
        {"redirect to a missing file", redirectToError},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        WriteFile(target, "the archive");
        SetDevServerRule(server, "/api/clients/download", c.rule);
        EXPECT_EQ(FetchCause(), DownloadFailure::Status);
        EXPECT_FALSE(Exists(target));
    }
}

// The body must be exactly the announced size, and never of no bytes at all.
TEST_F(DownloadTest, SizeOtherThanAnnouncedFails) {
    struct Case {
        const char* name;
        std::string served;
        int64_t announced;
    };
    const std::vector<Case> cases = {
        {"one byte short", "12345", 6},
        {"one byte long", "1234567", 6},
        {"empty answer announced as empty", "", 0},
        {"content announced as empty", "12345", 0},
        {"negative announced size", "12345", -5},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ServeArchive(c.served);
        announced = c.announced;
        EXPECT_EQ(FetchCause(), DownloadFailure::Size);
        EXPECT_FALSE(Exists(target));
    }
}

// A body far longer than announced is not written whole: the download stops with the
// chunk that passes the announced size, long before the rest could have arrived.
TEST_F(DownloadTest, LongerThanAnnouncedStopsAtTheAnnouncedSize) {
    std::filesystem::create_directories(root + "/clients/mac/a");
    WriteFile(root + "/clients/mac/a/b.zip", "");
    std::filesystem::resize_file(root + "/clients/mac/a/b.zip", 64 << 20);
    SetDevServerRule(server, "/api/clients/download", [] {
        DevServerRule rule;
        rule.throttle = 4 << 20;  // the whole body would take 16 s
        return rule;
    }());
    announced = 100000;
    std::vector<TransferStatus> seen;
    DownloadFailure cause = DownloadFailure::None;
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(Fetch(target, &seen, &cause), Failed);
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
    EXPECT_EQ(cause, DownloadFailure::Size);
    EXPECT_LE(*std::max_element(seen.begin(), seen.end()), announced) << "nothing past the announced size is written";
    EXPECT_FALSE(Exists(target));
}

// A file that cannot be written whole (here: the process may write no file beyond 64 KiB)
// fails as a write failure and leaves nothing behind.
TEST_F(DownloadTest, WriteFailureRemovesThePartialFile) {
    ServeArchive(SampleBytes(1 << 20));
    struct rlimit saved;
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previous = signal(SIGXFSZ, SIG_IGN);  // a short write instead of the signal
    struct rlimit small = saved;
    small.rlim_cur = 64 * 1024;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    const DownloadFailure cause = FetchCause();
    setrlimit(RLIMIT_FSIZE, &saved);
    signal(SIGXFSZ, previous);
    EXPECT_EQ(cause, DownloadFailure::Write);
    EXPECT_FALSE(Exists(target));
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
    ServiceRequest* request = StartDownload(Url(archivePath).c_str(), target.c_str(), announced);
    TransferStatus status = 0;
    while ((status = TransferProgress(request)) >= 0) {
    }
    EXPECT_FALSE(Exists(target));
    EXPECT_EQ(status, Failed);
    EXPECT_EQ(DownloadFailureCause(request), DownloadFailure::Connection);
    FinishRequest(request);
}

TEST_F(DownloadTest, MissingFolderCreatesNothing) {
    ServeArchive("data");
    DownloadFailure cause = DownloadFailure::None;
    EXPECT_EQ(Fetch(scratch + "/absent/TALVEN.zip", nullptr, &cause), Failed);
    EXPECT_EQ(cause, DownloadFailure::Write);
    EXPECT_FALSE(Exists(scratch + "/absent"));
}

// Whatever stands at the target and is not a regular file of ours fails the download
// and is left exactly as it was.
TEST_F(DownloadTest, ForeignThingsAtTheTargetUntouched) {
    ServeArchive("new archive");
    const std::string victim = scratch + "/victim.txt";
    WriteFile(victim, "precious data");

    ASSERT_EQ(symlink(victim.c_str(), target.c_str()), 0);
    EXPECT_EQ(FetchCause(), DownloadFailure::PathTaken) << "symbolic link: the name is not ours to take";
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
    ServiceRequest* request = StartDownload(url.c_str(), target.c_str(), 1000);
    EXPECT_EQ(TransferProgress(request), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    EXPECT_EQ(TransferProgress(request), 0);
    std::vector<TransferStatus> seen;
    EXPECT_EQ(WaitForEnd(request, &seen), Failed) << "connect time-out";
    EXPECT_EQ(DownloadFailureCause(request), DownloadFailure::Connection);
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

// A transfer whose data stops flowing, or trickles below the floor, is cut off after the
// stall window; a byte now and then does not keep it going.
TEST_F(DownloadTest, StallAndTrickleFail) {
    ServeArchive(SampleBytes(100000));
    DevServerRule stall;
    stall.stallSeconds = 30;
    DevServerRule trickle;
    trickle.throttle = 1;
    transferLimits.stallSeconds = 2;
    for (const DevServerRule& rule : {stall, trickle}) {
        SCOPED_TRACE(rule.throttle > 0 ? "1 byte a second" : "nothing after the half");
        SetDevServerRule(server, "/api/clients/download", rule);
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(FetchCause(), DownloadFailure::Stalled);
        EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
        EXPECT_FALSE(Exists(target));
    }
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
    ServiceRequest* request = StartDownload(Url("/elsewhere").c_str(), target.c_str(), announced);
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
        requests.push_back(StartDownload(Url(archivePath).c_str(), path.c_str(), announced));
    }
    for (int i = 0; i < 4; ++i) {
        EXPECT_EQ(WaitForEnd(requests[i]), Success);
        FinishRequest(requests[i]);
        EXPECT_TRUE(ReadFile(scratch + "/copy" + std::to_string(i)) == archive);
    }
}

TEST(DownloadArgumentsTest, MissingArgumentGivesNoRequest) {
    EXPECT_EQ(StartDownload(nullptr, "/nonexistent-folder/x", 1), nullptr);
    EXPECT_EQ(StartDownload("https://localhost/", nullptr, 1), nullptr);
}

}  // namespace
