// Text requests against the local update service.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <sstream>
#include <optional>
#include <string>
#include <vector>

#include "core/settings.h"
#include "service/request.h"
#include "service/transfer_limits.h"
#include "service_fixture.h"

namespace {

using TextRequestTest = ServiceTest;

struct TextCase {
    std::string name;
    std::string path;                    // requested
    std::optional<DevServerRule> rule;   // for path, if any
    std::string status;                  // StatusText
    std::string text;                    // ResponseText when status is "200"
};

DevServerRule Status(int status, std::optional<std::string> body = std::nullopt) {
    DevServerRule rule;
    rule.status = status;
    rule.body = std::move(body);
    return rule;
}

DevServerRule Body(std::string body) {
    DevServerRule rule;
    rule.body = std::move(body);
    return rule;
}

DevServerRule Redirect(std::string to) {
    DevServerRule rule;
    rule.redirect = std::move(to);
    return rule;
}

const std::string termsPage = "<html><body>\xEC\x95\xBD\xEA\xB4\x80</body></html>";

const std::vector<TextCase> textCases = {
    {"page", "/terms", std::nullopt, "200", termsPage},
    {"404 page", "/terms", Status(404, "<html>not here</html>"), "404", ""},
    {"404 without a file", "/missing", std::nullopt, "404", ""},
    {"500", "/terms", Status(500), "500", ""},
    {"204", "/terms", Status(204), "204", ""},
    {"empty body", "/terms", Body(""), "200", ""},
    {"NUL byte", "/terms", Body(std::string("before\0after", 12)), "200", "before"},
    {"NUL first", "/terms", Body(std::string("\0after", 6)), "200", ""},
    {"invalid UTF-8 replaced", "/terms", Body("a\xFF" "b\xC3"), "200", "a\xEF\xBF\xBD" "b\xEF\xBF\xBD"},
    {"redirect", "/old", Redirect("/terms"), "200", termsPage},
    {"redirect loop fails", "/loop", Redirect("/loop"), "0", ""},
    {"redirect to plain HTTP fails", "/old", Redirect(std::string("http://") + DevelopmentServerHost + "/terms"), "0", ""},
};

TEST_F(TextRequestTest, Answers) {
    WriteFile(root + "/terms.html", termsPage);
    for (const TextCase& c : textCases) {
        SCOPED_TRACE("case: " + c.name);
        ClearDevServerRules(server);
        if (c.rule) SetDevServerRule(server, c.path, *c.rule);
        ServiceRequest* request = RequestText(Url(c.path).c_str());
        ASSERT_NE(request, nullptr);
        EXPECT_EQ(TransferProgress(request), c.status == "0" ? Failed : Success);
        EXPECT_EQ(StatusText(request), c.status);
        if (c.status == "200") {
            EXPECT_EQ(ResponseText(request), c.text);
        }
        FinishRequest(request);
    }
}

// A 404 answer is a completed transfer whose page can be read.
TEST_F(TextRequestTest, ErrorPageIsKept) {
    SetDevServerRule(server, "/terms", Status(404, "<html>gone</html>"));
    ServiceRequest* request = RequestText(Url("/terms").c_str());
    EXPECT_EQ(TransferProgress(request), Success);
    EXPECT_EQ(StatusText(request), "404");
    EXPECT_EQ(ResponseText(request), "<html>gone</html>");
    FinishRequest(request);
}

// Started, the request runs while the caller goes on (the service holds its whole answer
// back for a while); awaited, it has the page. The time the service held it is in its time.
TEST_F(TextRequestTest, StartedRequestRunsUntilAwaited) {
    WriteFile(root + "/terms.html", termsPage);
    DevServerRule held;
    held.delayMilliseconds = 1500;
    SetDevServerRule(server, "/terms", held);
    ServiceRequest* request = StartTextRequest(Url("/terms").c_str());
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(TransferProgress(request), 0);  // running, nothing received yet
    EXPECT_EQ(AwaitRequest(request), request);
    EXPECT_EQ(TransferProgress(request), Success);
    EXPECT_EQ(StatusText(request), "200");
    EXPECT_EQ(ResponseText(request), termsPage);
    EXPECT_GE(TransferMilliseconds(request), 1500);
    FinishRequest(request);
    EXPECT_EQ(StartTextRequest(nullptr), nullptr);
    EXPECT_EQ(AwaitRequest(nullptr), nullptr);
}

// The redirect is followed with the same agent; both requests reach the server.
TEST_F(TextRequestTest, RedirectFollowed) {
    WriteFile(root + "/terms.html", "second");
    SetDevServerRule(server, "/first", Redirect("/terms"));
    ServiceRequest* request = RequestText(Url("/first").c_str());
    EXPECT_EQ(StatusText(request), "200");
    EXPECT_EQ(ResponseText(request), "second");
    FinishRequest(request);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"GET /first 302", "GET /terms 200"}));
}

// Characters above U+00FF are left out of the URL; the rest goes out as it stands.
TEST_F(TextRequestTest, WideCharactersLeftOut) {
    WriteFile(root + "/terms.html", "t");
    ServiceRequest* request = RequestText(Url("/te\xE2\x82\xACrm\xF0\x9F\x98\x80s?a=%2F").c_str());
    EXPECT_EQ(StatusText(request), "200");
    FinishRequest(request);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"GET /terms?a=%2F 200"}));
}

// A body of many chunks arrives whole and in order.
TEST_F(TextRequestTest, LargeBody) {
    std::string page;
    for (int line = 0; page.size() < 5 * 1024 * 1024; ++line) page += std::to_string(line) + " \xEA\xB0\x80\n";
    WriteFile(root + "/big.html", page);
    ServiceRequest* request = RequestText(Url("/big.html").c_str());
    EXPECT_EQ(StatusText(request), "200");
    EXPECT_TRUE(ResponseText(request) == page);
    FinishRequest(request);
}

// A text answer may be as long as the cap, not a byte longer.
TEST_F(TextRequestTest, CapOnTextAnswers) {
    const int64_t cap = TransferLimits{}.maxTextBytes;
    for (const int64_t length : {cap, cap + 1}) {
        SCOPED_TRACE(length);
        SetDevServerRule(server, "/terms", Body(std::string(static_cast<size_t>(length), 'a')));
        ServiceRequest* request = RequestText(Url("/terms").c_str());
        EXPECT_EQ(StatusText(request), length == cap ? "200" : "0");
        if (length == cap) {
            EXPECT_EQ(ResponseText(request).size(), static_cast<size_t>(cap));
        }
        FinishRequest(request);
    }
}

/* A figure of this process from /proc/self/status, in KiB. */
int64_t StatusKiB(const std::string& name) {
    std::istringstream status(ReadFile("/proc/self/status"));
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with(name + ":")) return std::stoll(line.substr(name.size() + 1));
    }
    ADD_FAILURE() << name << " missing";
    return 0;
}

// Answers far over the cap, for the terms page and for the build log, fail while the
// program's resident size stays small: the body is never held beyond the cap.
TEST_F(TextRequestTest, AnswerOverTheCapFailsWithoutFillingMemory) {
    const int64_t cap = TransferLimits{}.maxTextBytes;
    const std::string page = root + "/terms.html";
    WriteFile(page, "");
    std::filesystem::resize_file(page, 400 << 20);  // sparse: 400 MiB to send, none on disk
    std::filesystem::create_directories(root + "/buildlogs/mac");
    std::filesystem::create_hard_link(page, root + "/buildlogs/mac/latest.json");
    const bool measured = std::filesystem::exists("/proc/self/status");  // Linux tells the resident size
    for (const std::string path : {"/terms", "/api/buildlogs/mac/latest"}) {
        SCOPED_TRACE(path);
        if (measured) WriteFile("/proc/self/clear_refs", "5");  // the peak starts again from here
        const int64_t before = measured ? StatusKiB("VmRSS") : 0;
        ServiceRequest* request = RequestText(Url(path).c_str());
        EXPECT_EQ(TransferProgress(request), Failed);
        EXPECT_EQ(StatusText(request), "0");
        EXPECT_LE(TransferProgress(request), cap);
        FinishRequest(request);
        if (!measured) continue;
        // The body up to the cap, its growth and the transfer's buffers: a small part of the
        // 400 MiB sent, with room for a sanitizer's bookkeeping.
        const int64_t grown = StatusKiB("VmHWM") - before;
        EXPECT_LT(grown * 1024, 8 * cap) << "grew by " << grown << " KiB";
        RecordProperty("grown_kib" + path, std::to_string(grown));
    }
}

// A text answer that trickles in below the speed floor is cut off after the window,
// however steadily its bytes arrive.
TEST_F(TextRequestTest, TrickleFailsByTheFloor) {
    DevServerRule trickle = Body(std::string(1000, 'a'));
    trickle.throttle = 1;
    SetDevServerRule(server, "/terms", trickle);
    transferLimits.stallSeconds = 2;
    const auto start = std::chrono::steady_clock::now();
    ServiceRequest* request = RequestText(Url("/terms").c_str());
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(TransferProgress(request), Failed);
    EXPECT_EQ(StatusText(request), "0");
    FinishRequest(request);
}

TEST(TextRequestFailureTest, MissingUrlGivesNoRequest) {
    EXPECT_EQ(RequestText(nullptr), nullptr);
}

// Nothing listens: the transfer fails and the status text is "0".
TEST(TextRequestFailureTest, RefusedConnection) {
    PrepareServiceRequests();
    const std::string url = "https://127.0.0.1:" + std::to_string(ClosedPort()) + "/terms";
    ServiceRequest* request = RequestText(url.c_str());
    ASSERT_NE(request, nullptr);
    EXPECT_EQ(TransferProgress(request), Failed);
    EXPECT_EQ(StatusText(request), "0");
    FinishRequest(request);
}

// A connection that never completes is given up after the connect time-out.
TEST(TextRequestFailureTest, ConnectTimeOut) {
    PrepareServiceRequests();
    std::vector<int> sockets;
    const int port = FullListener(&sockets);
    ASSERT_GT(port, 0);
    transferLimits.connectTimeoutMs = 400;
    const auto start = std::chrono::steady_clock::now();
    ServiceRequest* request = RequestText(("https://127.0.0.1:" + std::to_string(port) + "/terms").c_str());
    const auto elapsed = std::chrono::steady_clock::now() - start;
    transferLimits = TransferLimits{};
    for (const int fd : sockets) close(fd);
    EXPECT_EQ(TransferProgress(request), Failed);
    EXPECT_EQ(StatusText(request), "0");
    // It waited for the time-out rather than failing at once; libcurl's clock may end it a
    // fraction of a millisecond early.
    EXPECT_GE(elapsed, std::chrono::milliseconds(350));
    FinishRequest(request);
}

// The development certificate is trusted for the development host alone: the same
// server under another authority is refused, and never sees a request.
TEST_F(TextRequestTest, DevelopmentTrustForItsHostOnly) {
    WriteFile(root + "/terms.html", "t");
    const std::string host = Url("");
    const std::string port = host.substr(host.rfind(':'));
    ServiceRequest* trusted = RequestText(Url("/terms").c_str());
    EXPECT_EQ(StatusText(trusted), "200");
    FinishRequest(trusted);
    for (const std::string& other : {"https://127.0.0.1" + port + "/terms", "https://LOCALHOST" + port + "/terms"}) {
        SCOPED_TRACE(other);
        ServiceRequest* refused = RequestText(other.c_str());
        EXPECT_EQ(TransferProgress(refused), Failed);
        EXPECT_EQ(StatusText(refused), "0");
        FinishRequest(refused);
    }
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"GET /terms 200"}));
}

// The development trust stays with the development host across redirects: a redirect
// from it to the same server under another authority is refused at that hop.
TEST_F(TextRequestTest, DevelopmentTrustDoesNotFollowARedirect) {
    WriteFile(root + "/terms.html", "t");
    const std::string host = Url("");
    const std::string port = host.substr(host.rfind(':'));
    SetDevServerRule(server, "/away", Redirect("https://127.0.0.1" + port + "/terms"));
    SetDevServerRule(server, "/back", Redirect(Url("/terms")));
    ServiceRequest* refused = RequestText(Url("/away").c_str());
    EXPECT_EQ(TransferProgress(refused), Failed);
    EXPECT_EQ(StatusText(refused), "0");
    FinishRequest(refused);
    ServiceRequest* trusted = RequestText(Url("/back").c_str());
    EXPECT_EQ(StatusText(trusted), "200");
    EXPECT_EQ(ResponseText(trusted), "t");
    FinishRequest(trusted);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"GET /away 302", "GET /back 302", "GET /terms 200"}));
}

// The development certificate is trusted only in a run the marker pointed at the
// development host: with the production host chosen, the development host is just
// another host, checked against the platform's authorities.
TEST_F(TextRequestTest, DevelopmentTrustOnlyWhenTheMarkerChoseTheDevelopmentHost) {
    WriteFile(root + "/terms.html", "t");
    installer.serverHost = ProductionServerHost;
    ServiceRequest* refused = RequestText(Url("/terms").c_str());
    EXPECT_EQ(TransferProgress(refused), Failed);
    EXPECT_EQ(StatusText(refused), "0");
    FinishRequest(refused);
    installer.serverHost = DevelopmentServerHost;
    ServiceRequest* trusted = RequestText(Url("/terms").c_str());
    EXPECT_EQ(StatusText(trusted), "200");
    FinishRequest(trusted);
    EXPECT_EQ(LogLines(), (std::vector<std::string>{"GET /terms 200"}));
}

// Where libcurl cannot take the certificate in memory, it goes through a private file
// that is gone once the hop has ended, on success and on failure alike.
TEST_F(TextRequestTest, CertificateFileOfAnOlderLibcurlIsPrivateAndRemoved) {
    WriteFile(root + "/terms.html", "t");
    std::filesystem::create_directories(TempFolder);
    const auto entries = [] {
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(TempFolder)) names.push_back(entry.path());
        std::sort(names.begin(), names.end());
        return names;
    };
    const std::vector<std::string> before = entries();
    transferLimits.caInMemorySince = 0xffffff;  // no libcurl is that new
    ServiceRequest* trusted = RequestText(Url("/terms").c_str());
    EXPECT_EQ(StatusText(trusted), "200");
    EXPECT_EQ(ResponseText(trusted), "t");
    FinishRequest(trusted);
    SetDevServerRule(server, "/cut", [] {
        DevServerRule rule;
        rule.cut = true;
        rule.body = std::string(1 << 16, 'c');
        return rule;
    }());
    ServiceRequest* broken = RequestText(Url("/cut").c_str());
    EXPECT_EQ(StatusText(broken), "0");
    FinishRequest(broken);
    EXPECT_EQ(entries(), before);
}

}  // namespace
