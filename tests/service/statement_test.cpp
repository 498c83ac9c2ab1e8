// The signed statement of a build, the strict reading of the sha256 and signature members,
// the signature check and the hashing: tables, no network.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sodium.h>
#include <unistd.h>

#include <cstdio>
#include <set>
#include <string>
#include <vector>

#include "service/sha256.h"
#include "service/statement.h"
#include "signing.h"

namespace {

/* The bytes of a hexadecimal text. */
std::string Bytes(const std::string& hex) {
    // Two digits make one byte, so the length is fixed before sodium_hex2bin fills the buffer. No
    // characters to skip are named and the result is not looked at, so hex must be an even number
    // of plain digits.
    std::string bytes(hex.size() / 2, '\0');
    sodium_hex2bin(reinterpret_cast<unsigned char*>(bytes.data()), bytes.size(), hex.data(), hex.size(), nullptr,
                   nullptr, nullptr);
    return bytes;
}

// The secret half of the key pair most tests use: 64 digits, the 32 bytes of an Ed25519 seed.
// PublicKeyOf and SignStatement both start from it.
const std::string seed = Bytes("9d61b19deffd5a60ba844af492ec2cc44449c5697b326919703bac031cae7f60");
// A second valid seed, so that a signature can be sound in itself and still belong to another key.
const std::string otherSeed = Bytes("4ccd089b28ff96da9db6c346ec114e0f5b8a319f35aba624da8cf6ed4fb8a6fb");
// The SHA-256 of "abc", which the hashing test below confirms. It is a std::string and not a
// literal so that the tables can join and cut it.
const std::string digest = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

// The statement, byte for byte: what a publisher's own signing code must write.
TEST(StatementTest, WrittenAsDocumented) {
    // Each member is a line of its name, the length of its value, a colon and the value: "a/b.zip"
    // has 7 characters and 1048576 has 7 digits.
    EXPECT_EQ(BuildStatement(BuildFields("mac", 7, "2.1", "a/b.zip", 1048576), digest),
              "TALVEN build statement 2\nplatform 3:mac\nid 1:7\nversion 3:2.1\nurl 7:a/b.zip\nbytes 7:1048576\n"
              "sha256 64:" + digest + "\n");
    // The length counts bytes, not characters: the url is one character of three UTF-8 bytes, so
    // 3. The minus sign counts as well, giving 2 for -3. Empty members keep their line with length
    // 0, and the size here is past 32 bits.
    EXPECT_EQ(BuildStatement(BuildFields("mac", -3, "", "\xED\x95\x9C", 5000000000), ""),
              "TALVEN build statement 2\nplatform 3:mac\nid 2:-3\nversion 0:\nurl 3:\xED\x95\x9C\nbytes 10:5000000000\n"
              "sha256 0:\n");
}

// No build's members can be shaped to read as another build's statement.
TEST(StatementTest, TellsEveryBuildApart) {
    struct Build {
        std::string platform;
        int64_t id;
        std::string version;
        std::string url;
        int64_t bytes;
        std::string sha256;
    };
    // The first row is the reference. Some rows change one member, others hide the text of a
    // following line inside a value. Version "2\nurl 5:a.zip" with an empty url gives "version
    // 13:2", then "url 5:a.zip", then "url 0:". The middle line matches the reference, but the
    // length 13 in place of 1 keeps the two apart.
    const std::vector<Build> builds = {
        {"mac", 7, "2", "a.zip", 9, digest},
        {"win", 7, "2", "a.zip", 9, digest},
        {"", 7, "2", "a.zip", 9, digest},
        {"mac\nid 1:7", 8, "2", "a.zip", 9, digest},
        {"mac", 8, "2", "a.zip", 9, digest},
        {"mac", 7, "2.0", "a.zip", 9, digest},
        {"mac", 7, "2", "b.zip", 9, digest},
        {"mac", 7, "2", "a.zip", 10, digest},
        {"mac", 7, "2", "a.zip", 9, ""},
        {"mac", 7, "2", "a.zip", 9, std::string(64, '0')},
        {"mac", 7, "2\nurl 5:a.zip", "", 9, digest},
        {"mac", 7, "2\nurl", "a.zip", 9, digest},
        {"mac", 7, "2", "a.zip\nbytes 2:10", 9, digest},
        {"mac", 7, "2", "a.zip", 9, digest + "\nsha256 0:"},
    };
    // A set keeps equal statements once, so any two builds that read alike make it smaller than
    // the table.
    std::set<std::string> statements;
    for (const Build& build : builds) {
        statements.insert(
            BuildStatement(BuildFields(build.platform, build.id, build.version, build.url, build.bytes), build.sha256));
    }
    // This also requires the rows themselves to differ: a row added twice would fail here although
    // the statement is sound.
    EXPECT_EQ(statements.size(), builds.size());
}

TEST(StatementTest, Sha256Text) {
    struct Case {
        const char* name;
        std::string text;
        bool valid;
        std::string digest;
    };
    // The rows "a letter beyond f", "a space", "a line feed after", "a NUL byte" and "0x in front"
    // keep the length at 64, so a check of the length alone would let them through. The NUL is
    // made with a count because a literal would end at it.
    const std::vector<Case> cases = {
        {"lowercase", digest, true, digest},
        {"uppercase becomes lowercase", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", true, digest},
        {"mixed case", "Ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015aD", true, digest},
        {"63 digits", digest.substr(1), false, ""},
        {"65 digits", digest + "0", false, ""},
        {"empty", "", false, ""},
        {"a letter beyond f", "g" + digest.substr(1), false, ""},
        {"a space", " " + digest.substr(1), false, ""},
        {"a line feed after", digest.substr(1) + "\n", false, ""},
        {"a NUL byte", std::string(1, '\0') + digest.substr(1), false, ""},
        {"0x in front", "0x" + digest.substr(2), false, ""},
        {"base64 of the digest", "ungWv48Bz+pBQUDeXa4iI7ADYaOWF3qctBD/YfIAFa0=", false, ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The marker shows whether the reader wrote to its result: a refused text must leave it as
        // it was.
        std::string read = "kept";
        EXPECT_EQ(ReadSha256Text(c.text, &read), c.valid);
        EXPECT_EQ(read, c.valid ? c.digest : "kept");
    }
}

TEST(StatementTest, SignatureText) {
    const std::string signature = SignStatement("statement", seed);
    const std::string text = Base64Text(signature);
    // 64 bytes are 21 groups of three and one byte over: 84 characters, then two more and "==", 88
    // in all. So index 85 below is the last character before the padding.
    ASSERT_EQ(text.size(), 88u);
    ASSERT_TRUE(text.ends_with("=="));
    // The last character before the padding carries 4 unused bits, all clear ('A', 'Q',
    // 'g' or 'w'): the next character sets the lowest of them.
    std::string unusedBits = text;
    // The step stays inside the alphabet: 'A' becomes 'B' and 'w' becomes 'x'. A lenient decoder
    // would drop the bit and give the same 64 bytes, so one signature would have several texts.
    unusedBits[85] = static_cast<char>(unusedBits[85] + 1);
    std::string urlSafe = text;
    // A signature may happen to hold neither '+' nor '/'. The text is then unchanged and valid,
    // which is why its row expects urlSafe == text and not a plain false.
    for (char& c : urlSafe) c = c == '+' ? '-' : c == '/' ? '_' : c;
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    // Some wrong texts have the right length of 88: the one with a space gives up its last '=' for
    // it, and 65 bytes also encode to 88 characters, with one '=' instead of two. Those can be
    // told only by their characters and padding.
    const std::vector<Case> cases = {
        {"the encoder's text", text, true},
        {"no padding", text.substr(0, 86), false},
        {"one padding character", text.substr(0, 87), false},
        {"padding beyond", text + "=", false},
        {"a line feed after", text + "\n", false},
        {"a space inside", text.substr(0, 40) + " " + text.substr(40, 47), false},
        {"unused bits set", unusedBits, false},
        {"63 bytes", Base64Text(signature.substr(1)), false},
        {"65 bytes", Base64Text(signature + "x"), false},
        {"the URL alphabet", urlSafe, urlSafe == text},
        {"hexadecimal", std::string(128, 'a'), false},
        {"empty", "", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string read = "kept";
        EXPECT_EQ(ReadSignatureText(c.text, &read), c.valid);
        // What is handed back is the 64 raw bytes, the form StatementSigned takes, and not the
        // text.
        EXPECT_EQ(read, c.valid ? signature : "kept");
    }
}

// The key pair and the signature are standard Ed25519: the first test vector of RFC 8032.
TEST(StatementTest, StandardEd25519) {
    // PublicKeyOf returns Base64 text, so the vector's raw bytes are encoded before they are
    // compared.
    EXPECT_EQ(PublicKeyOf(seed), Base64Text(Bytes("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a")));
    const std::string signature = Bytes(
        "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bbe24"
        "655141438e7a100b");
    // Ed25519 signing uses no random number, so the same seed and message give the same 64 bytes
    // and can be compared with a fixed value. The message of this vector is empty.
    EXPECT_EQ(SignStatement("", seed), signature);
    EXPECT_TRUE(StatementSigned("", signature, PublicKeyOf(seed)));
}

TEST(StatementTest, SignatureHoldsOnlyForItsStatementAndKey) {
    const std::string statement = BuildStatement(BuildFields("mac", 7, "2.1", "a/b.zip", 1048576), digest);
    const std::string signature = SignStatement(statement, seed);
    const std::string key = PublicKeyOf(seed);
    // Builds the statement again with the id kept at 7. A row then differs from the signed
    // statement in the one member it names, and a refusal can be traced to that member.
    const auto other = [](std::string_view platform, std::string_view version, std::string_view url, int64_t bytes,
                          std::string_view sha256) {
        return BuildStatement(BuildFields(platform, 7, version, url, bytes), sha256);
    };
    std::string flipped = signature;
    // One bit in the first half of the signature. The length stays 64, so the refusal has to come
    // from the check itself.
    flipped[10] = static_cast<char>(flipped[10] ^ 0x01);
    struct Case {
        const char* name;
        std::string statement;
        std::string signature;
        std::string key;
        bool holds;
    };
    // Values of the wrong length must give false like any other mismatch. The signature over
    // statement 1 is made with the right seed, but its text has another first line and no platform
    // line. The key of 31 bytes encodes to 44 characters, as many as a real key, so its length
    // shows only once it is decoded.
    const std::vector<Case> cases = {
        {"its statement and key", statement, signature, key, true},
        {"a higher version", other("mac", "2.2", "a/b.zip", 1048576, digest), signature, key, false},
        {"another url", other("mac", "2.1", "a/c.zip", 1048576, digest), signature, key, false},
        {"other bytes", other("mac", "2.1", "a/b.zip", 1048577, digest), signature, key, false},
        {"no sha256", other("mac", "2.1", "a/b.zip", 1048576, ""), signature, key, false},
        {"another platform", other("win", "2.1", "a/b.zip", 1048576, digest), signature, key, false},
        {"a signature over statement 1 of the same build", statement,
         SignStatement("TALVEN build statement 1\nid 1:7\nversion 3:2.1\nurl 7:a/b.zip\nbytes 7:1048576\nsha256 64:" +
                           digest + "\n",
                       seed),
         key, false},
        {"another key", statement, signature, PublicKeyOf(otherSeed), false},
        {"signed by another key", statement, SignStatement(statement, otherSeed), key, false},
        {"one bit of the signature flipped", statement, flipped, key, false},
        {"a signature of 63 bytes", statement, signature.substr(1), key, false},
        {"no signature", statement, "", key, false},
        {"no key", statement, signature, "", false},
        {"a key without its padding", statement, signature, key.substr(0, 43), false},
        {"a key of 31 bytes", statement, signature, Base64Text(std::string(31, 'k')), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(StatementSigned(c.statement, c.signature, c.key), c.holds);
    }
}

// The one decoder of the public key, for the program and for its build: only a key a
// signature can hold for, in the one text an encoder writes.
TEST(StatementTest, PublicKeyText) {
    const std::string key = PublicKeyOf(seed);
    const std::string keyBytes = Bytes("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a");
    // Ties the raw bytes to the seed's key, so that the rows made from keyBytes and those made
    // from key are about the same key.
    ASSERT_EQ(Base64Text(keyBytes), key);
    std::string unusedBits = key;
    // 32 bytes encode to 43 characters and one '=', so index 42 is the last that carries data. Its
    // value is a multiple of 4, and adding 1 stays inside the alphabet.
    unusedBits[42] = static_cast<char>(unusedBits[42] + 1);  // 'A'..: the 2 unused bits of the last character
    // The key plus a point of order 2, (0, -1): on the curve, yet outside the group of the
    // keys a seed makes.
    std::string mixed(32, '\0');
    const std::string orderTwo = Bytes("ecffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f");
    // The addition returns 0 only when both inputs are points on the curve. Were it to fail, mixed
    // might not hold the sum its row is meant to test, so the test stops here.
    ASSERT_EQ(crypto_core_ed25519_add(reinterpret_cast<unsigned char*>(mixed.data()),
                                      reinterpret_cast<const unsigned char*>(keyBytes.data()),
                                      reinterpret_cast<const unsigned char*>(orderTwo.data())),
              0);
    struct Case {
        const char* name;
        std::string text;
        bool valid;
    };
    // The first refusals concern the text or the length: 31 and 33 bytes also encode to 44
    // characters, and differ from a key in their padding. The later rows are proper Base64 of
    // exactly 32 bytes, so only a look at the point they stand for can refuse them.
    const std::vector<Case> cases = {
        {"the key of a seed", key, true},
        {"empty", "", false},
        {"no padding", key.substr(0, 43), false},
        {"a line feed after", key + "\n", false},
        {"unused bits set", unusedBits, false},
        {"31 bytes", Base64Text(keyBytes.substr(1)), false},
        {"33 bytes", Base64Text(keyBytes + "k"), false},
        {"32 zero bytes: a point of small order", Base64Text(std::string(32, '\0')), false},
        {"the neutral point", Base64Text(Bytes("0100000000000000000000000000000000000000000000000000000000000000")), false},
        {"a point of order 2", Base64Text(orderTwo), false},
        {"y = p + 1, not written canonically",
         Base64Text(Bytes("eeffffffffffffffffffffffffffffffffffffffffffffffffffffffffffff7f")), false},
        {"a key with a part of small order", Base64Text(mixed), false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::string read = "kept";
        EXPECT_EQ(ReadPublicKeyText(c.text, &read), c.valid);
        // A valid text yields the 32 raw bytes, and a refused one leaves the marker.
        EXPECT_EQ(read, c.valid ? keyBytes : "kept");
        // A key the decoder refuses holds no signature, not even the seed's own.
        if (!c.valid) {
            EXPECT_FALSE(StatementSigned("statement", SignStatement("statement", seed), c.text));
        }
    }
}

TEST(Sha256Test, KnownDigestsInAnyPieces) {
    struct Case {
        std::string bytes;
        std::string digest;
    };
    // The last message is 56 bytes long. SHA-256 adds at least one byte and an 8-byte length, 65
    // in all, so the padding runs over into a second block of 64.
    const std::vector<Case> cases = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", digest},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.bytes);
        Sha256* whole = StartSha256();
        AddToSha256(whole, c.bytes.data(), c.bytes.size());
        EXPECT_EQ(FinishSha256(whole), c.digest);
        Sha256* pieces = StartSha256();
        // One byte a call, so an unfinished block has to be carried from call to call. For the
        // empty message nothing is added, and the digest comes from start and finish alone.
        for (const char byte : c.bytes) AddToSha256(pieces, &byte, 1);
        EXPECT_EQ(FinishSha256(pieces), c.digest);
    }
}

// CountBetween takes no argument it could count in, so the count is kept here and the test sets it
// to 0 before hashing.
int betweenCalls = 0;
void CountBetween() {
    ++betweenCalls;
}

// The whole file from its first byte, whatever the descriptor's offset, which is left
// where it was for the next reader.
TEST(Sha256Test, OpenFileHashedWholeAndItsOffsetKept) {
    char path[] = "/tmp/talven-sha256-XXXXXX";
    const int fd = mkstemp(path);
    ASSERT_GE(fd, 0);
    // The name goes at once while the open descriptor keeps the file, so nothing is left in /tmp
    // even when an assertion ends the test early.
    unlink(path);
    // 9 MiB, enough that the function passed to HashOpenFile must be called at least twice.
    std::string content(9 << 20, '\0');
    // i * 7 alone repeats every 256 bytes. i / 4099 shifts the pattern by one every 4099 bytes, so
    // pieces of a power-of-two size are not copies of one another, and reading one twice in place
    // of the next would change the digest.
    for (size_t i = 0; i < content.size(); ++i) content[i] = static_cast<char>(i * 7 + i / 4099);
    ASSERT_EQ(write(fd, content.data(), content.size()), static_cast<ssize_t>(content.size()));
    // After the write the offset is at the end. Moved to 5, it would make a hash that starts from
    // the offset miss five bytes, and it is a position that neither a rewind to 0 nor a read to
    // the end leaves behind.
    ASSERT_EQ(lseek(fd, 5, SEEK_SET), 5);
    Sha256* expected = StartSha256();
    AddToSha256(expected, content.data(), content.size());
    std::string hashed;
    betweenCalls = 0;
    ASSERT_TRUE(HashOpenFile(fd, CountBetween, &hashed));
    EXPECT_EQ(hashed, FinishSha256(expected));
    EXPECT_GE(betweenCalls, 2) << "the windows are served while a large file is hashed";
    // Moving by 0 from the current position just reports the offset.
    EXPECT_EQ(lseek(fd, 0, SEEK_CUR), 5);
    close(fd);

    std::string untouched = "kept";
    // The descriptor is closed by now, so it cannot be read: the call must report false and leave
    // the result alone. No file may be opened between the close and this call, as it could be
    // given the same number.
    EXPECT_FALSE(HashOpenFile(fd, nullptr, &untouched));
    EXPECT_EQ(untouched, "kept");
}

TEST(Sha256Test, ShortDigestForTheLog) {
    // The first 12 of the 64 digits.
    EXPECT_EQ(ShortDigest(digest), "ba7816bf8f01");
    // An empty digest gets a word of its own, so it does not show as a blank.
    EXPECT_EQ(ShortDigest(""), "none");
}

}  // namespace
