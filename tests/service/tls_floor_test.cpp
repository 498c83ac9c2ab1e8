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

// A server of TLS 1.1 at most: the program refuses it, while a client without that floor,
// in the same process with the same TLS library and trust, is answered.
TEST_F(TlsFloorTest, TlsBelow12IsRefusedByTheProgramAlone) {
    ServiceRequest* request = RequestText(url.c_str());
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(TransferProgress(request), Failed);
    EXPECT_EQ(StatusText(request), "0");
    FinishRequest(request);

    CURL* handle = curl_easy_init();
    ASSERT_NE(handle, nullptr);
    curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl_easy_setopt(handle, CURLOPT_CAINFO, certificate.c_str());
    curl_easy_setopt(handle, CURLOPT_SSLVERSION, static_cast<long>(CURL_SSLVERSION_TLSv1_0));
    curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, Discard);
    const CURLcode result = curl_easy_perform(handle);
    long status = 0;
    curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
    curl_easy_cleanup(handle);
    EXPECT_EQ(result, CURLE_OK) << curl_easy_strerror(result);
    EXPECT_EQ(status, 200);
}

}  // namespace
