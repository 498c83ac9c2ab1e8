/*
 * Gives each service test a fresh scratch folder and a development server that serves the root
 * folder inside it, and takes both away afterwards. The request layer is prepared once for the
 * suite; each test then sets the installer's host and creates root before the server starts on it,
 * and teardown stops the server before deleting what it serves. Free helpers write and read whole
 * files, poll a transfer to its end, and find loopback ports that keep a client waiting or have no
 * listener.
 */
#include "service_fixture.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/settings.h"
#include "development_server.h"
#include "service/request.h"
#include "service/transfer_limits.h"

namespace {

/* A TCP socket closed on exec, non-blocking when asked (fcntl: not every system takes
   these flags in socket()); -1 when none can be made. */
int TcpSocket(bool nonBlocking) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0) return -1;
    const bool set = fcntl(fd, F_SETFD, FD_CLOEXEC) == 0 &&
                     (!nonBlocking || fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK) == 0);
    if (!set) {
        close(fd);
        return -1;
    }
    return fd;
}

/* A loopback socket bound to an ephemeral port; the port in *port. */
int BoundSocket(int* port) {
    const int fd = TcpSocket(false);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The zeroed address asks for port 0, which lets the kernel pick a free one; getsockname then
    // writes the chosen port back into address.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    *port = ntohs(address.sin_port);
    return fd;
}

}  // namespace

void ServiceTest::SetUpTestSuite() {
    PrepareServiceRequests();
}

void ServiceTest::SetUp() {
    installer.serverHost = DevelopmentServerHost;  // as when the marker chose it
    std::filesystem::create_directories(TALVEN_TEST_SCRATCH);
    // The temporary folder exists on every real system; a fresh test build's sandbox has
    // it only once made, and an older libcurl's trust file goes there.
    std::filesystem::create_directories(TempFolder);
    std::string pattern = std::string(TALVEN_TEST_SCRATCH) + "/XXXXXX";
    ASSERT_NE(mkdtemp(pattern.data()), nullptr);
    scratch = pattern;
    root = scratch + "/root";
    std::filesystem::create_directories(root);
    std::string error;
    server = StartDevelopmentServer(root, scratch + "/requests.log", &error);
    ASSERT_NE(server, nullptr) << error;
}

void ServiceTest::TearDown() {
    StopDevServer(server);
    // The limits outlive the test object, so a test that changes them must not pass its values on
    // to the next.
    transferLimits = TransferLimits{};
    std::error_code ignored;
    std::filesystem::remove_all(scratch, ignored);
}

std::string ServiceTest::Url(const std::string& path) {
    return std::string("https://") + DevelopmentServerHost + path;
}

std::vector<std::string> ServiceTest::LogLines() const {
    std::vector<std::string> lines;
    std::istringstream log(ReadFile(scratch + "/requests.log"));
    for (std::string line; std::getline(log, line);) lines.push_back(line);
    return lines;
}

void WriteFile(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary | std::ios::trunc) << bytes;
}

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

bool Exists(const std::string& path) {
    struct stat st;
    return lstat(path.c_str(), &st) == 0;
}

std::string SampleBytes(size_t count) {
    std::string bytes(count, '\0');
    // A fixed, non-zero start: zero would stay zero through the shifts and xors. The same start
    // gives the same bytes on each call, so a shorter sample is the beginning of a longer one. The
    // first round gives 0x2B1F4D63, whose low byte 0x63 is the first byte.
    uint32_t x = 2463534242u;
    for (char& b : bytes) {
        x ^= x << 13;
        x ^= x >> 17;
        x ^= x << 5;
        b = static_cast<char>(x);
    }
    return bytes;
}

TransferStatus WaitForEnd(const ServiceRequest* request, std::vector<TransferStatus>* seen) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < deadline) {
        const TransferStatus status = TransferProgress(request);
        // Stored before the check, so the terminal code is the last entry of seen.
        if (seen != nullptr) seen->push_back(status);
        if (status < 0) return status;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    ADD_FAILURE() << "the download did not end within a minute";
    return Running;
}

int FullListener(std::vector<int>* sockets) {
    int port = 0;
    const int listener = BoundSocket(&port);
    if (listener < 0 || listen(listener, 0) != 0) return -1;
    sockets->push_back(listener);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<uint16_t>(port));
    // Connect until one connection is left waiting: the queue is full from then on.
    for (int i = 0; i < 64; ++i) {
        const int fd = TcpSocket(true);
        sockets->push_back(fd);
        // A non-blocking connect may return with the handshake still under way, so its result is
        // left aside and poll tells whether it completes.
        connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
        pollfd waiting{fd, POLLOUT, 0};
        // Poll's 0 is a timeout: this connection was still in its handshake after 200 ms. It stays
        // open in sockets, which keeps the queue as it is.
        if (poll(&waiting, 1, 200) == 0) return port;
    }
    return -1;
}

int ClosedPort() {
    int port = 0;
    // The socket is bound but never listens, and closing it gives the port up.
    const int fd = BoundSocket(&port);
    close(fd);
    return port;
}
