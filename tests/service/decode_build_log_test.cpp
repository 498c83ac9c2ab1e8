// DecodeBuildLog: one table of documents and the record each gives.
#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "service/release.h"

namespace {

// Feeds JSON texts to DecodeBuildLog and compares both results: the record returned and the fault
// text written through the pointer. Two tables drive most of it, one for the basic members and one
// for the optional digest and signature, each walked by a single test that names the row in its
// failures. The rows also fix what a faulted record still holds: members that could be read stay
// filled in, while a text that is no JSON or whose root is no object gives a cleared record.
// Separate tests cover very deep nesting, a call without the fault pointer, and NUL bytes.
constexpr const char* usable = nullptr;
// The fault texts are compared character by character, so rewording one in the decoder means
// changing it here too.
constexpr char notJson[] = "not a JSON document";
constexpr char noObject[] = "root not an object";
// When several members are bad, one fault is reported, in the order version, url, bytes. The empty
// object lacks all three and gives this one; the row with nested members has a usable version but
// neither url nor bytes, and gives the url fault.
constexpr char noVersion[] = "version not a text holding a number above 0";
constexpr char noUrl[] = "url missing or empty";
// The form of the number counts as well as its value: 1048576.0 is whole but written with a
// fraction, and is refused like 1048576.9.
constexpr char noBytes[] = "bytes not a whole number from 1 to 2^63 - 1";

// One document and everything expected of it. The members are expected even when fault is set:
// with "bytes":0 the row still wants version "2" and url "u", and 0 for the refused bytes.
struct DecodeCase {
    std::string name;
    std::string text;
    const char* fault;  // nullptr: usable
    // An id never makes a record unusable; a missing one is 0. Other numbers are truncated toward
    // zero and cut to their low 32 bits, read as signed: 4294967396 is 2^32 + 100 and gives 100,
    // 2^31 gives -2147483648, and 1108101562373.5 is 2^40 + 2^33 + 5.5 and gives 5. For 1e30 the
    // result is 0, because a double of that size is a multiple of 2^32. A literal true counts as
    // 1.
    int32_t id;
    // A text is kept even when it holds no number above 0, so "beta" and "-2" come back beside the
    // fault. A value that is not a text, such as 2.1 without quotes, leaves this empty.
    std::string version;
    std::string url;
    // Unlike id, this is refused and not wrapped when out of range: 2^64 + 7 would leave 7 in the
    // low bits, but the row expects 0 and a fault. The largest accepted value is
    // 9223372036854775807.
    int64_t bytes;
};

// The row comments give the rule that each group pins down. When adding a duplicate, remember that
// the last occurrence replaces the earlier one even if its type is wrong: "version":"1" followed
// by "version":2 leaves no version at all. Literals with \x escapes are ordinary strings, because
// a raw string would pass the backslashes on to the decoder as they stand.
const std::vector<DecodeCase> decodeCases = {
    // The ordinary record and its surroundings.
    {"record", R"({"id":7,"version":"2.1","url":"a/b.zip","bytes":1048576})", usable, 7, "2.1", "a/b.zip", 1048576},
    {"white space around", " \t\r\n{\"version\":\"2.1\",\"url\":\"u\",\"bytes\":1}\n\t \r", usable, 0, "2.1", "u", 1},
    {"empty object", "{}", noVersion, 0, "", "", 0},
    {"an error object", R"({"error":"not found","status":404})", noVersion, 0, "", "", 0},
    {"escapes resolved", R"({"version":"2\u002e1","url":"a\/b \"c\".zip","bytes":1})", usable, 0, "2.1", "a/b \"c\".zip", 1},
    {"non-ASCII text", "{\"version\":\"2\",\"url\":\"\xED\x95\x9C/\\uD55C.zip\",\"bytes\":1}", usable, 0, "2",
     "\xED\x95\x9C/\xED\x95\x9C.zip", 1},
    // Names: exact, case-sensitive, root object only.
    {"capital V", R"({"Version":"2.1","url":"u","bytes":1})", noVersion, 0, "", "u", 1},
    {"longer name", R"({"versions":"2.1","bytes ":5," id":3})", noVersion, 0, "", "", 0},
    {"nested members ignored",
     R"({"a":{"version":"9","bytes":9,"id":9},"b":[{"url":"x"}],"version":"2.1","c":[1,[2,{"url":"y"}]]})", noUrl, 0,
     "2.1", "", 0},
    {"extra members", R"({"x":null,"version":"3","y":[],"url":"u","z":{},"bytes":2,"id":1})", usable, 1, "3", "u", 2},
    // Duplicates: the last occurrence counts, whatever its type.
    {"version twice", R"({"version":"1","version":"2","url":"u","bytes":1})", usable, 0, "2", "u", 1},
    {"bytes twice", R"({"version":"1","url":"u","bytes":5,"id":1,"bytes":6})", usable, 1, "1", "u", 6},
    {"last of another type", R"({"version":"1","version":2,"bytes":5,"bytes":"6"})", noVersion, 0, "", "", 0},
    {"last is an object", R"({"version":"1","url":"a","url":{"url":"b"}})", noUrl, 0, "1", "", 0},
    // version: a text holding a number above 0.
    {"version as number", R"({"version":2.1,"url":"u","bytes":1})", noVersion, 0, "", "u", 1},
    {"version empty", R"({"version":"","url":"u","bytes":1})", noVersion, 0, "", "u", 1},
    {"version 0", R"({"version":"0","url":"u","bytes":1})", noVersion, 0, "0", "u", 1},
    {"version negative", R"({"version":"-2","url":"u","bytes":1})", noVersion, 0, "-2", "u", 1},
    {"version inf", R"({"version":"inf","url":"u","bytes":1})", noVersion, 0, "inf", "u", 1},
    {"version NaN", R"({"version":"NaN","url":"u","bytes":1})", noVersion, 0, "NaN", "u", 1},
    {"version beta", R"({"version":"beta","url":"u","bytes":1})", noVersion, 0, "beta", "u", 1},
    {"version 1e400 overflows", R"({"version":"1e400","url":"u","bytes":1})", noVersion, 0, "1e400", "u", 1},
    {"version null", R"({"version":null,"url":"u","bytes":1})", noVersion, 0, "", "u", 1},
    {"version with a tail", R"({"version":"1.2.3 beta","url":"u","bytes":1})", usable, 0, "1.2.3 beta", "u", 1},
    // url: a text that is not empty.
    {"url missing", R"({"version":"2","bytes":1})", noUrl, 0, "2", "", 1},
    {"url empty", R"({"version":"2","url":"","bytes":1})", noUrl, 0, "2", "", 1},
    {"url as array", R"({"version":"2","url":["a"],"bytes":1})", noUrl, 0, "2", "", 1},
    // bytes: a number written as a whole from 1 to 2^63 - 1; id keeps its low 32 bits.
    {"bytes missing", R"({"version":"2","url":"u"})", noBytes, 0, "2", "u", 0},
    {"bytes 0", R"({"version":"2","url":"u","bytes":0})", noBytes, 0, "2", "u", 0},
    {"bytes -0", R"({"version":"2","url":"u","bytes":-0})", noBytes, 0, "2", "u", 0},
    {"bytes negative", R"({"version":"2","url":"u","bytes":-5})", noBytes, 0, "2", "u", 0},
    {"bytes 1", R"({"version":"2","url":"u","bytes":1})", usable, 0, "2", "u", 1},
    {"bytes 2^31", R"({"version":"2","url":"u","bytes":2147483648})", usable, 0, "2", "u", int64_t{1} << 31},
    {"bytes 2^32 + 5", R"({"version":"2","url":"u","bytes":4294967301})", usable, 0, "2", "u",
     (int64_t{1} << 32) + 5},
    {"bytes 2^62", R"({"version":"2","url":"u","bytes":4611686018427387904})", usable, 0, "2", "u",
     int64_t{1} << 62},
    {"bytes 2^63 - 1", R"({"version":"2","url":"u","bytes":9223372036854775807})", usable, 0, "2", "u",
     std::numeric_limits<int64_t>::max()},
    {"bytes 2^63", R"({"version":"2","url":"u","bytes":9223372036854775808})", noBytes, 0, "2", "u", 0},
    {"bytes 2^64 - 1", R"({"version":"2","url":"u","bytes":18446744073709551615})", noBytes, 0, "2", "u", 0},
    {"bytes 2^64 + 7", R"({"version":"2","url":"u","bytes":18446744073709551623})", noBytes, 0, "2", "u", 0},
    {"bytes fractional", R"({"version":"2","url":"u","bytes":1048576.9})", noBytes, 0, "2", "u", 0},
    {"bytes with a zero fraction", R"({"version":"2","url":"u","bytes":1048576.0})", noBytes, 0, "2", "u", 0},
    {"bytes with an exponent", R"({"version":"2","url":"u","bytes":1.5e3})", noBytes, 0, "2", "u", 0},
    {"bytes as a text", R"({"version":"2","url":"u","bytes":"1048576"})", noBytes, 0, "2", "u", 0},
    {"bytes true", R"({"version":"2","url":"u","bytes":true})", noBytes, 0, "2", "u", 0},
    {"bytes null", R"({"version":"2","url":"u","bytes":null})", noBytes, 0, "2", "u", 0},
    {"bytes object", R"({"version":"2","url":"u","bytes":{"a":1}})", noBytes, 0, "2", "u", 0},
    {"bytes 1e400 is no number the reader takes", R"({"version":"2","url":"u","bytes":1e400})", notJson, 0,
     "", "", 0},
    // id: any number as its low 32 bits, a fraction truncated toward zero.
    {"id true", R"({"version":"2","url":"u","bytes":1,"id":true})", usable, 1, "2", "u", 1},
    {"id fraction", R"({"version":"2","url":"u","bytes":1,"id":-2.9})", usable, -2, "2", "u", 1},
    {"id exponent", R"({"version":"2","url":"u","bytes":1,"id":25E-1})", usable, 2, "2", "u", 1},
    {"id 2^32 + 100", R"({"version":"2","url":"u","bytes":1,"id":4294967396})", usable, 100, "2", "u", 1},
    {"id 2^31", R"({"version":"2","url":"u","bytes":1,"id":2147483648})", usable, -2147483647 - 1, "2", "u", 1},
    {"id 2^64 - 1", R"({"version":"2","url":"u","bytes":1,"id":18446744073709551615})", usable, -1, "2", "u", 1},
    {"id int64 minimum", R"({"version":"2","url":"u","bytes":1,"id":-9223372036854775808})", usable, 0, "2", "u",
     1},
    {"id 2^64 + 7", R"({"version":"2","url":"u","bytes":1,"id":18446744073709551623})", usable, 7, "2", "u", 1},
    {"id 20 nines", R"({"version":"2","url":"u","bytes":1,"id":99999999999999999999})", usable,
     static_cast<int32_t>(1661992959u), "2", "u", 1},
    {"id minus 2^64 - 3", R"({"version":"2","url":"u","bytes":1,"id":-18446744073709551619})", usable, -3, "2",
     "u", 1},
    {"id 2^32 + 100 with exponent", R"({"version":"2","url":"u","bytes":1,"id":4.294967396e9})", usable, 100, "2",
     "u", 1},
    {"id 1e30", R"({"version":"2","url":"u","bytes":1,"id":1e30})", usable, 0, "2", "u", 1},
    {"id minus 2^64 + 4096 with exponent", R"({"version":"2","url":"u","bytes":1,"id":-1.8446744073709555712e19})",
     usable, -4096, "2", "u", 1},
    {"id 2^40 + 2^33 + 5 with fraction", R"({"version":"2","url":"u","bytes":1,"id":1108101562373.5})", usable, 5,
     "2", "u", 1},
    // Roots that are not objects give the cleared record.
    {"root array", R"([{"version":"2.1","url":"u","bytes":1}])", noObject, 0, "", "", 0},
    {"root empty array", "[]", noObject, 0, "", "", 0},
    {"root string", R"("2.1")", noObject, 0, "", "", 0},
    {"root number", "42", noObject, 0, "", "", 0},
    {"root null", "null", noObject, 0, "", "", 0},
    // Not a JSON document at all.
    {"empty text", "", notJson, 0, "", "", 0},
    {"white space only", " \n", notJson, 0, "", "", 0},
    {"HTML page", "<html><body>404</body></html>", notJson, 0, "", "", 0},
    {"text after the root", R"({"version":"2.1","url":"u","bytes":1} x)", notJson, 0, "", "", 0},
    {"second root", R"({"version":"2.1","url":"u","bytes":1}{})", notJson, 0, "", "", 0},
    {"unclosed", R"({"version":"2.1")", notJson, 0, "", "", 0},
    {"trailing comma", R"({"version":"2.1",})", notJson, 0, "", "", 0},
    {"single quotes", R"({'version':'2.1'})", notJson, 0, "", "", 0},
    {"comment", "{\"version\":\"2.1\"} // c", notJson, 0, "", "", 0},
    {"invalid UTF-8 in a string", "{\"version\":\"2\xFF\"}", notJson, 0, "", "", 0},
    {"lone surrogate escape", R"({"url":"\uD800"})", notJson, 0, "", "", 0},
    {"leading zero", R"({"bytes":012})", notJson, 0, "", "", 0},
    {"NaN", R"({"bytes":NaN})", notJson, 0, "", "", 0},
    {"form feed is not white space", "\f{}", notJson, 0, "", "", 0},
    {"below a double", R"({"id":-1e400})", notJson, 0, "", "", 0},
};

TEST(DecodeBuildLogTest, Table) {
    for (const DecodeCase& c : decodeCases) {
        SCOPED_TRACE("case: " + c.name);
        // Starts as a text that no row expects, so a decoder that leaves the pointer alone fails
        // on usable rows as well, where it must write nullptr.
        const char* fault = "unset";
        const BuildLog log = DecodeBuildLog(c.text, &fault);
        // EXPECT_STREQ accepts two null pointers as equal and a null against a text as different,
        // which lets usable be nullptr in the same column as the texts.
        EXPECT_STREQ(fault, c.fault);
        EXPECT_EQ(log.id, c.id);
        EXPECT_EQ(log.version, c.version);
        EXPECT_EQ(log.url, c.url);
        EXPECT_EQ(log.bytes, c.bytes);
    }
}

constexpr char badSha256[] = "sha256 not 64 hexadecimal digits";
// The text must be just what an encoder writes, with standard alphabet, padding and zero unused
// bits, so that one signature has one accepted spelling.
constexpr char badSignature[] = "signature not the base64 text of 64 bytes";

// The bytes 0 to n - 1, and the base64 text of the first 64 of them.
std::string Counting(int n) {
    std::string bytes;
    // The first byte is NUL, so results must be handled as std::string with their length; read as
    // a C string, the value would look empty. The cast keeps the byte values for n up to 256.
    for (int i = 0; i < n; ++i) bytes += static_cast<char>(i);
    return bytes;
}
// 64 bytes make 21 groups of three and one byte over: 84 characters, then two more and "==", 88 in
// all. The rows cut at these places: substr(0, 86) drops the padding, and substr(0, 83) stops just
// before the "+". It has to stand above integrityCases, whose rows are built from it while the
// program starts, in order of definition.
const std::string signatureText =
    "AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+Pw==";
// Already in lowercase, so it serves as input and as expected result, also for the uppercase row.
// Rows derive their wrong lengths from it: substr(1) has 63 digits, and an added "0" makes 65.
const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// Like DecodeCase, but for the two optional members alone. The rest of the record is the same in
// all rows and usable, so a fault here comes from these members.
struct IntegrityCase {
    std::string name;
    // Starts with a comma unless it is empty, because the test pastes it directly behind "bytes":5
    // and then adds the closing brace.
    std::string members;  // after a usable record's own members
    const char* fault;    // nullptr: usable
    // Stays filled in when the signature is what fails: the last row expects the digest beside the
    // signature's fault.
    std::string sha256;
    // The 64 decoded bytes, not the base64 text. Length alone does not settle a row: 65 bytes also
    // encode to 88 characters, with one "=" in place of two, so the decoded size has to be
    // checked.
    std::string signature;
};

// The optional integrity members: absent they change nothing; present, they are taken
// exactly as written or make the whole record unusable, whatever their JSON type.
const std::vector<IntegrityCase> integrityCases = {
    {"neither", "", usable, "", ""},
    {"both", R"(,"sha256":")" + digest + R"(","signature":")" + signatureText + "\"", usable, digest, Counting(64)},
    // sha256: 64 hexadecimal digits, kept in lowercase.
    {"uppercase digest", R"(,"sha256":"BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD")", usable,
     digest, ""},
    {"digits written as escapes", R"(,"sha256":"ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad")",
     usable, digest, ""},
    {"63 digits", R"(,"sha256":")" + digest.substr(1) + "\"", badSha256, "", ""},
    {"65 digits", R"(,"sha256":")" + digest + "0\"", badSha256, "", ""},
    {"empty digest", R"(,"sha256":"")", badSha256, "", ""},
    {"a letter beyond f", R"(,"sha256":"g)" + digest.substr(1) + "\"", badSha256, "", ""},
    {"white space around the digest", R"(,"sha256":" )" + digest + " \"", badSha256, "", ""},
    {"digest as a number", R"(,"sha256":123)", badSha256, "", ""},
    {"digest null", R"(,"sha256":null)", badSha256, "", ""},
    {"digest true", R"(,"sha256":true)", badSha256, "", ""},
    {"digest as an array", R"(,"sha256":[")" + digest + "\"]", badSha256, "", ""},
    {"digest as an object", R"(,"sha256":{"sha256":")" + digest + "\"}", badSha256, "", ""},
    {"digest twice, the last malformed", R"(,"sha256":")" + digest + R"(","sha256":"x")", badSha256, "", ""},
    {"digest twice, the last sound", R"(,"sha256":"x","sha256":")" + digest + "\"", usable, digest, ""},
    {"a nested digest is no member", R"(,"a":{"sha256":"x"})", usable, "", ""},
    {"another name's case", R"(,"SHA256":"x","Signature":1)", usable, "", ""},
    // signature: the base64 text of exactly 64 bytes, as an encoder writes it.
    {"a plus written as an escape", R"(,"signature":")" + signatureText.substr(0, 83) + R"(\u002bPw==")", usable, "",
     Counting(64)},
    {"no padding", R"(,"signature":")" + signatureText.substr(0, 86) + "\"", badSignature, "", ""},
    {"63 bytes", R"(,"signature":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+")",
     badSignature, "", ""},
    {"65 bytes",
     R"(,"signature":"AAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8gISIjJCUmJygpKissLS4vMDEyMzQ1Njc4OTo7PD0+P0A=")",
     badSignature, "", ""},
    {"the URL alphabet", R"(,"signature":")" + signatureText.substr(0, 83) + "-Pw==\"", badSignature, "", ""},
    {"unused bits set", R"(,"signature":")" + signatureText.substr(0, 85) + "x==\"", badSignature, "", ""},
    {"a line break inside", R"(,"signature":")" + signatureText.substr(0, 40) + R"(\n)" + signatureText.substr(40) + "\"",
     badSignature, "", ""},
    {"hexadecimal signature", R"(,"signature":")" + digest + digest + "\"", badSignature, "", ""},
    {"empty signature", R"(,"signature":"")", badSignature, "", ""},
    {"signature as a number", R"(,"signature":7)", badSignature, "", ""},
    {"signature null", R"(,"signature":null)", badSignature, "", ""},
    {"signature as an array", R"(,"signature":[")" + signatureText + "\"]", badSignature, "", ""},
    {"a malformed signature beside a sound digest", R"(,"sha256":")" + digest + R"(","signature":false)", badSignature,
     digest, ""},
};

TEST(DecodeBuildLogTest, IntegrityMembers) {
    for (const IntegrityCase& c : integrityCases) {
        SCOPED_TRACE("case: " + c.name);
        const char* fault = "unset";
        // For the row "neither" this gives a complete record without integrity members, which must
        // stay usable.
        const BuildLog log = DecodeBuildLog(R"({"id":7,"version":"2","url":"a.zip","bytes":5)" + c.members + "}", &fault);
        EXPECT_STREQ(fault, c.fault);
        EXPECT_EQ(log.sha256, c.sha256);
        EXPECT_EQ(log.signature, c.signature);
        EXPECT_EQ(log.bytes, 5) << "the other members are read all the same";
    }
}

// A document nested far deeper than any stack would hold recursively is still read.
TEST(DecodeBuildLogTest, DeepNestingIsRead) {
    // 200000 arrays inside one another. A reader that called itself for each level would use up
    // the stack and crash instead of failing an expectation.
    const std::string deep = std::string(200000, '[') + std::string(200000, ']');
    // The members that count come after the nested value, so reading 3 shows that the decoder
    // found its way back to the root's level.
    const std::string text = "{\"a\":" + deep + ",\"version\":\"2\",\"url\":\"u\",\"bytes\":3}";
    const char* fault = "unset";
    EXPECT_EQ(DecodeBuildLog(text, &fault).bytes, 3);
    EXPECT_EQ(fault, nullptr);
}

// The fault is optional.
TEST(DecodeBuildLogTest, WithoutFault) {
    // This record has no version and is therefore unusable, yet its bytes are returned. A caller
    // that omits the pointer cannot tell such a record from a usable one by bytes alone.
    EXPECT_EQ(DecodeBuildLog(R"({"bytes":9})").bytes, 9);
    EXPECT_EQ(DecodeBuildLog("<html>").bytes, 0);
}

// A NUL byte has no place in JSON, wherever it stands.
TEST(DecodeBuildLogTest, NulByteIsNotJson) {
    // The lengths are given because a string built from a bare literal would end at the first NUL.
    // The object {"bytes":9} has 11 characters, so 12 takes in the NUL after it and 14 also the "
    // x" behind that. A reader that stopped at the NUL would see a complete object and return 9.
    for (const std::string& text : {std::string("{\"bytes\":9}\0", 12), std::string("{\"bytes\":9}\0 x", 14),
                                   std::string("{\"url\":\"a\0b\",\"bytes\":9}", 24)}) {
        SCOPED_TRACE(testing::PrintToString(text));
        // Starts as nullptr, which would mean usable, so the decoder has to set the fault itself.
        const char* fault = nullptr;
        EXPECT_EQ(DecodeBuildLog(text, &fault).bytes, 0);
        EXPECT_STREQ(fault, notJson);
    }
}

}  // namespace
