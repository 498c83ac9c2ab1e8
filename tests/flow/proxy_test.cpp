// The program behind a proxy: a real tinyproxy on loopback, started by the test with a
// configuration of its own, and the environment's proxy variables as libcurl reads them.
// Judged by the proxy's log (which tunnels it opened), the service's request log, the
// installation and the run log.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "core/settings.h"
#include "local_proxy.h"
#include "program_fixture.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> consentScript = {"wait window", "wait control", "wait window", "wait window"};

struct ProxyCase {
    const char* name;
    std::vector<std::string> variables;  // NAME=value, "{proxy}" standing for the proxy's address
    bool credentials;                    // the proxy asks for user "talven" and password "s3cret"
    bool tunnelled;                      // the transfers go through the proxy
    std::string logged;                  // the run log's proxy line, "{proxy}" as above
};

// Each row named by its name alone in the test's output.
void PrintTo(const ProxyCase& row, std::ostream* out) {
    *out << row.name;
}

class ProxyTest : public ProgramTest, public testing::WithParamInterface<ProxyCase> {};

/* text with every "{proxy}" replaced by address. */
std::string WithProxy(std::string text, const std::string& address) {
    for (size_t at; (at = text.find("{proxy}")) != std::string::npos;) text.replace(at, 7, address);
    return text;
}

// The terms, the build log and the archive each through a tunnel of the proxy, or none of
// them when the environment exempts the service; the run log names the proxy, never the
// password that reached it.
TEST_P(ProxyTest, EveryTransferTakesTheEnvironmentsProxy) {
    const ProxyCase& row = GetParam();
    LocalProxy proxy;
    std::string error;
    ASSERT_TRUE(proxy.Start(sandbox + "/run", row.credentials ? "talven" : "", "s3cret", &error)) << error;
    const std::string address = "127.0.0.1:" + std::to_string(proxy.port);
    for (const std::string& variable : row.variables) environment.push_back(WithProxy(variable, address));
    ServeRelease("\"2\"");

    const ProgramRun run = Run(consentScript);
    EXPECT_EQ(run.exitStatus, 0);
    EXPECT_TRUE(fs::is_directory(std::string(DefaultInstallFolder) + "TalvenLauncher.app"));
    EXPECT_TRUE(Requested("/terms"));
    EXPECT_TRUE(Requested("/api/buildlogs/mac/latest"));
    EXPECT_TRUE(Requested("/api/clients/download"));
    const std::vector<std::string> through(row.tunnelled ? 3 : 0, std::string(DevelopmentServerHost));
    EXPECT_EQ(proxy.Tunnels(), through);

    const std::string expected = "proxy: for \"" + std::string(DevelopmentServerHost) + "\", " + WithProxy(row.logged, address);
    const std::vector<std::string> lines = RunLogLines(RunLogPath());
    EXPECT_EQ(std::count(lines.begin(), lines.end(), expected), 3) << testing::PrintToString(lines);
    EXPECT_EQ(ReadTextFile(RunLogPath()).find("s3cret"), std::string::npos);
}

INSTANTIATE_TEST_SUITE_P(
    Environment, ProxyTest,
    testing::Values(
        ProxyCase{"https_proxy", {"https_proxy=http://{proxy}"}, false, true,
                  "\"http://{proxy}\" from the environment's https_proxy"},
        // The upper-case form, no scheme, and a user and password the proxy insists on.
        ProxyCase{"credentials", {"HTTPS_PROXY=talven:s3cret@{proxy}"}, true, true,
                  "\"{proxy}\" from the environment's HTTPS_PROXY"},
        ProxyCase{"all_proxy", {"all_proxy=http://{proxy}", "http_proxy=http://127.0.0.1:9"}, false, true,
                  "\"http://{proxy}\" from the environment's all_proxy"},
        ProxyCase{"no_proxy", {"https_proxy=http://{proxy}", "no_proxy=example.com,localhost"}, false, false,
                  "\"http://{proxy}\" from the environment's https_proxy, no_proxy \"example.com,localhost\""}),
    [](const testing::TestParamInfo<ProxyCase>& info) { return std::string(info.param.name); });

}  // namespace
