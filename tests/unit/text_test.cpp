#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

#include "core/text.h"

namespace {

struct TextCase {
    std::string input;
    std::string narrowed;
    std::string valid;
};

TEST(Text, NarrowsToBytesAndRepairsUtf8) {
    const std::string replacement = "\xEF\xBF\xBD";
    const std::vector<TextCase> cases = {
        {"", "", ""},
        {"abc", "abc", "abc"},
        {"caf\xC3\xA9", "caf\xE9", "caf\xC3\xA9"},                              // U+00E9 becomes byte E9
        {"a\xEA\xB0\x80z", "az", "a\xEA\xB0\x80z"},                             // U+AC00 left out
        {"\xF0\x9F\x98\x80!", "!", "\xF0\x9F\x98\x80!"},                        // beyond the BMP
        {"a\xFFz", "az", "a" + replacement + "z"},                              // not UTF-8
        {"\xC0\xAF", "", replacement + replacement},                            // overlong
        {"\xED\xA0\x80", "", replacement + replacement + replacement},          // surrogate
        {"\xE2\x82", "", replacement + replacement},                            // cut short
        {std::string("a\0b", 3), std::string("a\0b", 3), std::string("a\0b", 3)},
    };
    for (const TextCase& row : cases) {
        EXPECT_EQ(NarrowToBytes(row.input), row.narrowed) << testing::PrintToString(row.input);
        EXPECT_EQ(ValidUtf8(row.input), row.valid) << testing::PrintToString(row.input);
    }
}

// A proxy's address as the run log may show it: never a user name or password.
TEST(Text, LeavesOutUserInfo) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"http://127.0.0.1:3128", "http://127.0.0.1:3128"},
        {"http://proxy.example:3128/", "http://proxy.example:3128/"},
        {"http://user:secret@proxy:3128", "http://proxy:3128"},
        {"HTTP://user@proxy:3128/", "HTTP://proxy:3128/"},
        {"http://@proxy", "http://proxy"},
        {"user:secret@proxy:3128", "proxy:3128"},                   // no scheme, as libcurl takes it
        {"http://user:p@ss@proxy:3128", "http://proxy:3128"},       // "@" in the password, unencoded
        {"http://user:p/w@proxy:3128", "http://proxy:3128"},        // "/" in the password
        {"user:pa://ss@proxy:3128", "proxy:3128"},                  // "://" in the password, no scheme
        {"socks5h://u:%40x@[::1]:1080", "socks5h://[::1]:1080"},
        {"http://wpad.example/proxy.pac", "http://wpad.example/proxy.pac"},
    };
    for (const auto& [url, logged] : cases) EXPECT_EQ(WithoutUserInfo(url), logged) << url;
}

// A field read back exactly as it was written, or not at all.
TEST(Text, ReadsLengthPrefixedFields) {
    struct Case {
        std::string text;
        bool read;
        std::string value;  // what is read
        std::string rest;   // what follows it
    };
    const std::vector<Case> cases = {
        {LengthPrefixedField("name", "value") + "next", true, "value", "next"},
        {LengthPrefixedField("name", ""), true, "", ""},
        {LengthPrefixedField("name", "a\nname 1:b\n"), true, "a\nname 1:b\n", ""},
        {LengthPrefixedField("name", std::string("\0\xff", 2)), true, std::string("\0\xff", 2), ""},
        {LengthPrefixedField("other", "value"), false, "", ""},
        {LengthPrefixedField("names", "value"), false, "", ""},
        {"name 5:value", false, "", ""},          // no line feed
        {"name 6:value\n", false, "", ""},        // longer than what follows
        {"name 4:value\n", false, "", ""},        // no line feed after its length
        {"name 05:value\n", false, "", ""},       // a leading zero
        {"name +5:value\n", false, "", ""},
        {"name :value\n", false, "", ""},
        {"name 5 value\n", false, "", ""},
        {"name 99999999999999999999999:value\n", false, "", ""},
        {"", false, "", ""},
    };
    for (const Case& row : cases) {
        std::string_view text = row.text;
        std::string value = "kept";
        EXPECT_EQ(ReadLengthPrefixedField(&text, "name", &value), row.read) << testing::PrintToString(row.text);
        EXPECT_EQ(value, row.read ? row.value : "kept") << testing::PrintToString(row.text);
        EXPECT_EQ(text, row.read ? row.rest : row.text) << testing::PrintToString(row.text);
    }
}

}  // namespace
