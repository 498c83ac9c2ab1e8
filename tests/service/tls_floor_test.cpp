// The program's own TLS floor: run with OpenSSL at security level 0 (OPENSSL_CONF, set by
// the build for this test), where the TLS library would accept TLS 1.1, against a server
// that speaks nothing newer.
#include <arpa/inet.h>
#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <string>
#include <thread>

#include "core/settings.h"
#include "core/state.h"
#include "service/request.h"

extern char** environ;

namespace {

const std::string certificate = std::string(TALVEN_TEST_CERT_DIR) + "/cert.pem";
const std::string url = std::string("https://") + DevelopmentServerHost + "/";

/* Whether something accepts connections on the loopback port. */
bool Accepting(int port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    const bool connected = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return connected;
}

/* libcurl's write function for a body nobody reads. */
size_t Discard(char*, size_t size, size_t count, void*) {
    return size * count;
}

class TlsFloorTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_NE(getenv("OPENSSL_CONF"), nullptr) << "the build sets OPENSSL_CONF for this test";
        installer.serverHost = DevelopmentServerHost;
        PrepareServiceRequests();
        const std::string host = DevelopmentServerHost;
        port = std::stoi(host.substr(host.rfind(':') + 1));
        const std::string accept = std::to_string(port);
        const std::string key = std::string(TALVEN_TEST_CERT_DIR) + "/key.pem";
        const char* arguments[] = {"openssl", "s_server", "-quiet", "-www", "-tls1_1", "-accept", accept.c_str(),
                                   "-cert", certificate.c_str(), "-key", key.c_str(), nullptr};
        ASSERT_EQ(posix_spawnp(&server, "openssl", nullptr, nullptr, const_cast<char**>(arguments), environ), 0);
        for (int i = 0; i < 500 && !Accepting(port); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        ASSERT_TRUE(Accepting(port)) << "openssl s_server did not start on port " << port;
    }
    void TearDown() override {
        if (server > 0) {
            kill(server, SIGTERM);
            waitpid(server, nullptr, 0);
        }
    }

    int port = 0;
    pid_t server = -1;
};

/* One transfer from url by a client without the program's floor (TLS 1.0 and up allowed),
   in this process with the same TLS library and trust; its result, with *status the HTTP
   status. */
CURLcode FetchWithoutAFloor(long* status) {
    CURL* handle = curl_easy_init();
    if (handle == nullptr) return CURLE_FAILED_INIT;
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_CAINFO, certificate.c_str());
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_0));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Discard);
    const CURLcode result = curl_easy_perform(handle);
    *status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, status);
    curl_easy_cleanup(handle);
    return result;
}

// A server of TLS 1.1 at most: a client without the program's floor is answered, and the
// program refuses it. Where the TLS library itself no longer speaks TLS 1.1 (its own floor,
// as some systems build it), the program's floor cannot be told apart from the library's:
// the library is asked first, and then the test is skipped, saying so.
TEST_F(TlsFloorTest, TlsBelow12IsRefusedByTheProgramAlone) {
    long status = 0;
    const CURLcode unfloored = FetchWithoutAFloor(&status);
    if (unfloored == CURLE_SSL_CONNECT_ERROR) {
        GTEST_SKIP() << "the TLS library (" << curl_version_info(CURLVERSION_NOW)->ssl_version
                     << ") refuses TLS 1.1 by itself, below any floor of the program's: "
                     << curl_easy_strerror(unfloored);
    }
    ASSERT_EQ(unfloored, CURLE_OK) << curl_easy_strerror(unfloored);
    EXPECT_EQ(status, 200);

    ServiceRequest* request = RequestText(url.c_str());
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(TransferProgress(request), Failed);
    EXPECT_EQ(StatusText(request), "0");
    FinishRequest(request);
}

}  // namespace
