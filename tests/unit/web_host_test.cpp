#include <gtest/gtest.h>

#include <string>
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

}  // namespace
