// DecodeBuildLog: one table of documents and the record each gives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "service/release.h"

namespace {

struct DecodeCase {
    std::string name;
    std::string text;
    bool isDocument;
    int32_t id;
    std::string version;
    std::string url;
    int32_t bytes;
};

const std::vector<DecodeCase> decodeCases = {
    // The ordinary record and its surroundings.
    {"record", R"({"id":7,"version":"2.1","url":"a/b.zip","bytes":1048576})", true, 7, "2.1", "a/b.zip", 1048576},
    {"white space around", " \t\r\n{\"version\":\"2.1\"}\n\t \r", true, 0, "2.1", "", 0},
    {"empty object", "{}", true, 0, "", "", 0},
    {"escapes resolved", R"({"version":"2\u002e1","url":"a\/b \"c\".zip"})", true, 0, "2.1", "a/b \"c\".zip", 0},
    {"non-ASCII text", "{\"url\":\"\xED\x95\x9C/\\uD55C.zip\"}", true, 0, "", "\xED\x95\x9C/\xED\x95\x9C.zip", 0},
    // Names: exact, case-sensitive, root object only.
    {"capital V", R"({"Version":"2.1"})", true, 0, "", "", 0},
    {"longer name", R"({"versions":"2.1","bytes ":5," id":3})", true, 0, "", "", 0},
    {"nested members ignored",
     R"({"a":{"version":"9","bytes":9,"id":9},"b":[{"url":"x"}],"version":"2.1","c":[1,[2,{"url":"y"}]]})", true, 0,
     "2.1", "", 0},
    {"extra members", R"({"x":null,"version":"3","y":[],"url":"u","z":{},"bytes":2,"id":1})", true, 1, "3", "u", 2},
    // Duplicates: the last occurrence counts, whatever its type.
    {"version twice", R"({"version":"1","version":"2"})", true, 0, "2", "", 0},
    {"bytes twice", R"({"bytes":5,"id":1,"bytes":6})", true, 1, "", "", 6},
    {"last of another type", R"({"version":"1","version":2,"bytes":5,"bytes":"6"})", true, 0, "", "", 0},
    {"last is an object", R"({"url":"a","url":{"url":"b"}})", true, 0, "", "", 0},
    // Types: text members take strings only, number members numbers and booleans.
    {"version as number", R"({"version":2.1})", true, 0, "", "", 0},
    {"url as array", R"({"url":["a"]})", true, 0, "", "", 0},
    {"bytes as string", R"({"bytes":"1048576"})", true, 0, "", "", 0},
    {"bytes true", R"({"bytes":true,"id":false})", true, 0, "", "", 1},
    {"bytes null", R"({"bytes":null})", true, 0, "", "", 0},
    {"bytes object", R"({"bytes":{"a":1}})", true, 0, "", "", 0},
    // Numbers: integers as 64 bits, fractions truncated, the low 32 bits kept.
    {"fraction truncated", R"({"bytes":1048576.9})", true, 0, "", "", 1048576},
    {"negative fraction toward zero", R"({"bytes":-2.9})", true, 0, "", "", -2},
    {"exponent", R"({"bytes":1.5e3,"id":25E-1})", true, 2, "", "", 1500},
    {"2^32 + 100", R"({"bytes":4294967396})", true, 0, "", "", 100},
    {"2^31", R"({"bytes":2147483648})", true, 0, "", "", -2147483647 - 1},
    {"2^32 - 1", R"({"bytes":4294967295})", true, 0, "", "", -1},
    {"negative", R"({"bytes":-5})", true, 0, "", "", -5},
    {"2^64 - 1", R"({"bytes":18446744073709551615})", true, 0, "", "", -1},
    {"int64 minimum", R"({"bytes":-9223372036854775808})", true, 0, "", "", 0},
    // Beyond 64 bits: the value modulo 2^64, then its low 32 bits.
    {"2^64 + 7 written as integer", R"({"bytes":18446744073709551623})", true, 0, "", "", 7},
    {"20 nines", R"({"bytes":99999999999999999999})", true, 0, "", "", static_cast<int32_t>(1661992959u)},
    {"minus 2^64 - 3", R"({"bytes":-18446744073709551619})", true, 0, "", "", -3},
    {"2^32 + 100 with exponent", R"({"bytes":4.294967396e9})", true, 0, "", "", 100},
    {"1e30", R"({"bytes":1e30})", true, 0, "", "", 0},
    {"2^64 + 4096 with exponent", R"({"bytes":1.8446744073709555712e19})", true, 0, "", "", 4096},
    {"minus 2^64 + 4096 with exponent", R"({"bytes":-1.8446744073709555712e19})", true, 0, "", "", -4096},
    {"2^40 + 2^33 + 5 with fraction", R"({"bytes":1108101562373.5})", true, 0, "", "", 5},
    {"-1e300", R"({"bytes":-1e300})", true, 0, "", "", 0},
    // Roots that are not objects give the cleared record.
    {"root array", R"([{"version":"2.1"}])", true, 0, "", "", 0},
    {"root empty array", "[]", true, 0, "", "", 0},
    {"root string", R"("2.1")", true, 0, "", "", 0},
    {"root number", "42", true, 0, "", "", 0},
    {"root null", "null", true, 0, "", "", 0},
    // Not a JSON document at all.
    {"empty text", "", false, 0, "", "", 0},
    {"white space only", " \n", false, 0, "", "", 0},
    {"HTML page", "<html><body>404</body></html>", false, 0, "", "", 0},
    {"text after the root", R"({"version":"2.1"} x)", false, 0, "", "", 0},
    {"second root", R"({"version":"2.1"}{})", false, 0, "", "", 0},
    {"unclosed", R"({"version":"2.1")", false, 0, "", "", 0},
    {"trailing comma", R"({"version":"2.1",})", false, 0, "", "", 0},
    {"single quotes", R"({'version':'2.1'})", false, 0, "", "", 0},
    {"comment", "{\"version\":\"2.1\"} // c", false, 0, "", "", 0},
    {"invalid UTF-8 in a string", "{\"version\":\"2\xFF\"}", false, 0, "", "", 0},
    {"lone surrogate escape", R"({"url":"\uD800"})", false, 0, "", "", 0},
    {"leading zero", R"({"bytes":012})", false, 0, "", "", 0},
    {"NaN", R"({"bytes":NaN})", false, 0, "", "", 0},
    {"form feed is not white space", "\f{}", false, 0, "", "", 0},
    // The reader limits numbers to a double's range.
    {"beyond a double", R"({"bytes":1e400})", false, 0, "", "", 0},
    {"below a double", R"({"id":-1e400})", false, 0, "", "", 0},
};

TEST(DecodeBuildLogTest, Table) {
    for (const DecodeCase& c : decodeCases) {
        SCOPED_TRACE("case: " + c.name);
        bool isDocument = !c.isDocument;
        const BuildLog log = DecodeBuildLog(c.text, &isDocument);
        EXPECT_EQ(isDocument, c.isDocument);
        EXPECT_EQ(log.id, c.id);
        EXPECT_EQ(log.version, c.version);
        EXPECT_EQ(log.url, c.url);
        EXPECT_EQ(log.bytes, c.bytes);
    }
}

// A document nested far deeper than any stack would hold recursively is still read.
TEST(DecodeBuildLogTest, DeepNestingIsRead) {
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    const std::string text = "{\"a\":" + deep + ",\"bytes\":3}";
    bool isDocument = false;
    EXPECT_EQ(DecodeBuildLog(text, &isDocument).bytes, 3);
    EXPECT_TRUE(isDocument);
}

// The flag is optional.
TEST(DecodeBuildLogTest, WithoutFlag) {
    EXPECT_EQ(DecodeBuildLog(R"({"bytes":9})").bytes, 9);
    EXPECT_EQ(DecodeBuildLog("<html>").bytes, 0);
}

// A NUL byte has no place in JSON, wherever it stands.
TEST(DecodeBuildLogTest, NulByteIsNotJson) {
    for (const std::string& text : {std::string("{\"bytes\":9}\0", 12), std::string("{\"bytes\":9}\0 x", 14),
                                   std::string("{\"url\":\"a\0b\",\"bytes\":9}", 24)}) {
        SCOPED_TRACE(testing::PrintToString(text));
        bool isDocument = true;
        EXPECT_EQ(DecodeBuildLog(text, &isDocument).bytes, 0);
        EXPECT_FALSE(isDocument);
    }
}

}  // namespace
