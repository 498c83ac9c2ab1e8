#include <gtest/gtest.h>

#include <string>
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

}  // namespace
