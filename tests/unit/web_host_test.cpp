#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "platform/web_host.h"
#include "platform/web_navigation.h"

namespace {

struct HostCase {
    std::string setting;
    std::string host;
};

const std::vector<HostCase> hostCases = {
    {"localhost:8443", "localhost"},
    {"localhost", "localhost"},
    {"update.talven.example", "update.talven.example"},
    {"127.0.0.1:18443", "127.0.0.1"},
    {"[::1]:8443", "::1"},
    {"[::1]", "::1"},
    {"::1", "::1"},          // a bare IPv6 address has no port to drop
    {"fe80::1:8443", "fe80::1:8443"},
    {"host:", "host"},
    {":8443", ""},
    {"", ""},
    {"[", "["},
};

TEST(HostWithoutPort, DropsOnlyAPort) {
    for (const HostCase& row : hostCases) {
        EXPECT_EQ(HostWithoutPort(row.setting), row.host) << "setting \"" << row.setting << "\"";
    }
}

// Every kind of navigation against the schemes that matter.
TEST(DecideWebNavigation, KindAndSchemeTable) {
    using Kind = WebNavigationKind;
    using Verdict = WebNavigationVerdict;
    struct Case {
        Kind kind;
        const char* scheme;
        Verdict verdict;
    };
    const std::vector<Case> cases = {
        {Kind::HandedOver, "about", Verdict::Load},
        {Kind::SameDocument, "about", Verdict::Load},
        {Kind::LinkClicked, "https", Verdict::OpenOutside},
        {Kind::LinkClicked, "http", Verdict::OpenOutside},
        {Kind::LinkClicked, "HTTPS", Verdict::OpenOutside},
        {Kind::LinkClicked, "mailto", Verdict::OpenOutside},
        {Kind::LinkClicked, "file", Verdict::Ignore},
        {Kind::LinkClicked, "javascript", Verdict::Ignore},
        {Kind::LinkClicked, "data", Verdict::Ignore},
        {Kind::LinkClicked, "steam", Verdict::Ignore},
        {Kind::LinkClicked, "", Verdict::Ignore},
        {Kind::LinkClicked, "https2", Verdict::Ignore},
        {Kind::Other, "https", Verdict::Ignore},
        {Kind::Other, "http", Verdict::Ignore},
        {Kind::Other, "about", Verdict::Ignore},
        {Kind::Other, "file", Verdict::Ignore},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DecideWebNavigation(c.kind, c.scheme), c.verdict)
            << "kind " << static_cast<int>(c.kind) << ", scheme " << c.scheme;
    }
}

// The environment's proxy settings as the web view takes them.
TEST(WebProxy, AddressesAndExceptionsTable) {
    const std::vector<std::pair<std::string, std::string>> addresses = {
        {"127.0.0.1:3128", "http://127.0.0.1:3128"},  // no scheme: http, as libcurl takes it
        {"user:secret@proxy:3128", "http://user:secret@proxy:3128"},
        {"http://proxy:3128", "http://proxy:3128"},
        {"socks5h://proxy:1080", "socks5://proxy:1080"},
        {"socks4a://proxy:1080", "socks4a://proxy:1080"},
    };
    for (const auto& [proxy, address] : addresses) EXPECT_EQ(WebProxyAddress(proxy), address) << proxy;

    const std::vector<std::pair<std::string, std::vector<std::string>>> lists = {
        {"", {}},
        {"localhost", {"localhost"}},
        {" example.com , .example.org,127.0.0.1,,  ", {"example.com", ".example.org", "127.0.0.1"}},
        {"\t::1\t,10.0.0.0/8", {"::1", "10.0.0.0/8"}},
    };
    for (const auto& [list, hosts] : lists) EXPECT_EQ(WebProxyExceptions(list), hosts) << list;
}

}  // namespace
