#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/web_host.h"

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

}  // namespace
