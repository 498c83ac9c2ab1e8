// The publisher's two commands as programs: a key pair, then a signed build log that the
// installer's own reading takes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>

#include "core/settings.h"
#include "service/release.h"
#include "service/sha256.h"
#include "service/statement.h"
#include "tool_run.h"
#include "signing.h"

namespace fs = std::filesystem;

namespace {

// Each test works in a scratch folder of its own, made before it and removed after it, key pairs
// included. The tests run the tools through the shell and then read what these printed and left in
// that folder, so no test sees another's keys.
class SigningToolsTest : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp makes only the last folder of its path, so the parent has to be there first. An
        // existing parent is no error, which lets later tests pass here too.
        fs::create_directories(TALVEN_TEST_SCRATCH);
        std::string pattern = std::string(TALVEN_TEST_SCRATCH) + "/keys-XXXXXX";
        // mkdtemp writes the unique name over the X's in place, so it needs the string's own
        // buffer, and pattern holds the real path only after the call. A failure here ends SetUp
        // before folder is set, and the test body is not run.
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
    }
    void TearDown() override { fs::remove_all(folder); }

    // The path has no slash at its end, so the tests add "/name" to it. It is empty until SetUp
    // has made the folder.
    std::string folder;
};

TEST_F(SigningToolsTest, KeyPairSignsABuildLogTheInstallerChecks) {
    // A key folder that is not there yet is made, its owner's alone.
    const std::string keys = folder + "/new keys";
    // The single quotes keep the space in "new keys" from splitting the path into two arguments.
    const Output made = RunCommand(std::string(TALVEN_MAKE_KEYS_PROGRAM) + " '" + keys + "'");
    ASSERT_EQ(made.status, 0);
    struct stat status;
    ASSERT_EQ(stat(keys.c_str(), &status), 0);
    // st_mode also carries the file type, here a folder's, so the mask leaves just the permission
    // bits to compare.
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    // Both files move up into folder, which then holds a complete pair for the second run of the
    // tool below to meet. The expected output still names the paths under keys, since that is
    // where the tool wrote them.
    fs::rename(keys + "/update-secret.key", folder + "/update-secret.key");
    fs::rename(keys + "/update-public.key", folder + "/update-public.key");
    const std::string publicKey = ReadAll(folder + "/update-public.key");
    const std::string secretKey = ReadAll(folder + "/update-secret.key");
    // It says where the keys went, never a key: none is to be pasted by hand.
    EXPECT_EQ(made.text, "secret key: " + keys + "/update-secret.key (keep it offline; it signs builds)\npublic key: " +
                             keys + "/update-public.key (the build reads it)\n");
    // A 32-byte key is 44 characters of Base64, the last one padding, so 43 characters carry all
    // of it. Searching for those finds the key even when it is printed without its padding. An
    // empty key file fails here as well, as an empty text is found at position 0.
    EXPECT_EQ(made.text.find(publicKey.substr(0, 43)), std::string::npos);
    EXPECT_EQ(made.text.find(secretKey.substr(0, 43)), std::string::npos);
    // status is used again: if this call failed, the check below would look at the folder's mode,
    // so the test stops instead.
    ASSERT_EQ(stat((folder + "/update-secret.key").c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0600u) << "the secret key is its owner's alone";

    const std::string secretBefore = ReadAll(folder + "/update-secret.key");
    // That the folder exists is not what is refused, since the other tests make their keys
    // straight in it. The pair already inside is the difference.
    EXPECT_EQ(RunCommand(std::string(TALVEN_MAKE_KEYS_PROGRAM) + " '" + folder + "' 2>/dev/null").status, 1);
    // The exit status alone would not show a tool that overwrites the key first and fails
    // afterwards, so the bytes are compared too.
    EXPECT_EQ(ReadAll(folder + "/update-secret.key"), secretBefore) << "a key pair is never replaced";

    const std::string archive = folder + "/Client 2.zip";
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before the tool reads it.
    std::ofstream(archive, std::ios::binary) << "the archive's bytes";
    // --archive is the local file to measure and hash, while --url is just the text the log
    // carries. Both hold a space, to show that it comes through unchanged.
    const Output signedLog =
        RunCommand(std::string(TALVEN_SIGN_BUILD_PROGRAM) + " --archive '" + archive +
                   "' --platform mac --id 12 --version 2.5 --url 'builds/Client 2.zip' --key '" + folder +
                   "/update-secret.key'");
    ASSERT_EQ(signedLog.status, 0);
    const nlohmann::json log = nlohmann::json::parse(signedLog.text);
    // The id has to be a JSON number and the version a JSON string: nlohmann's comparison does not
    // take the text "12" for the number 12.
    EXPECT_EQ(log["id"], 12);
    EXPECT_EQ(log["version"], "2.5");
    EXPECT_EQ(log["url"], "builds/Client 2.zip");
    // 3 + 1 + 9 + 1 + 5 characters, with no line feed and no closing NUL.
    EXPECT_EQ(log["bytes"], 19);
    Sha256* hash = StartSha256();
    AddToSha256(hash, "the archive's bytes", 19);
    EXPECT_EQ(log["sha256"], FinishSha256(hash));
    std::string signature;
    ASSERT_TRUE(ReadSignatureText(log["signature"].get<std::string>(), &signature));
    // The strict reading of a key refuses a line feed after it, so with it left on, the check
    // below would be false for a good signature.
    const std::string key = publicKey.substr(0, publicKey.size() - 1);  // without its line feed
    // The statement is built from the values given on the command line, not from the log, except
    // for the digest compared above. The platform is not among the members checked above, so this
    // is where it shows that the tool signed for "mac".
    EXPECT_TRUE(StatementSigned(BuildStatement(BuildFields("mac", 12, "2.5", "builds/Client 2.zip", 19),
                                               log["sha256"].get<std::string>()),
                                signature, key));
}

TEST_F(SigningToolsTest, SigningRefusesWhatItCannotUse) {
    // The file exists and can be read, so its case is refused for its content and not for a
    // missing file.
    std::ofstream(folder + "/not-a-key", std::ios::binary) << "secret\n";
    std::ofstream(folder + "/archive.zip", std::ios::binary) << "zip";
    // A real pair, so that the cases using it fail for the fault they name and not for want of a
    // key.
    ASSERT_EQ(RunCommand(std::string(TALVEN_MAKE_KEYS_PROGRAM) + " '" + folder + "' >/dev/null").status, 0);
    const std::string key = " --key '" + folder + "/update-secret.key'";
    struct Case {
        const char* name;
        std::string arguments;
        // 2 when the command line itself is wrong, 1 when it is well formed but names a file the
        // tool cannot use.
        int status;
    };
    const std::vector<Case> cases = {
        {"no arguments", "", 2},
        {"no key", " --archive '" + folder + "/archive.zip' --platform mac --id 1 --version 2 --url a.zip", 2},
        {"no platform", " --archive '" + folder + "/archive.zip' --id 1 --version 2 --url a.zip" + key, 2},
        {"an id that is no number",
         " --archive '" + folder + "/archive.zip' --platform mac --id x --version 2 --url a.zip" + key, 2},
        {"a key file that holds no key",
         " --archive '" + folder + "/archive.zip' --platform mac --id 1 --version 2 --url a.zip --key '" + folder +
             "/not-a-key'",
         1},
        {"no archive", " --archive '" + folder + "/missing.zip' --platform mac --id 1 --version 2 --url a.zip" + key,
         1},
        {"a folder as the archive",
         " --archive '" + folder + "' --platform mac --id 1 --version 2 --url a.zip" + key, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // The arguments bring their own leading space. Messages are dropped, so the text compared
        // below is standard output alone.
        const Output output = RunCommand(std::string(TALVEN_SIGN_BUILD_PROGRAM) + c.arguments + " 2>/dev/null");
        EXPECT_EQ(output.status, c.status);
        // With standard output redirected into a build log, a refusal must not leave part of one
        // there.
        EXPECT_EQ(output.text, "");
    }
}

// Every tool answers the questions alike, and a wrong command line is a usage error.
TEST_F(SigningToolsTest, ToolsAnswerHelpAndVersionAndRefuseAWrongCommandLine) {
    struct Tool {
        const char* name;
        const char* program;
        std::string wrong;  // a command line the tool refuses as such
    };
    // The program is a path set by the build, while the name is what the tool must call itself, so
    // the expected texts do not depend on where it was built.
    const std::vector<Tool> tools = {
        {"talven-make-keys", TALVEN_MAKE_KEYS_PROGRAM, " --keys '" + folder + "'"},
        {"talven-sign-build", TALVEN_SIGN_BUILD_PROGRAM, " --archive a.zip"},
        {"talven-publish", TALVEN_PUBLISH_PROGRAM, " --keys '" + folder + "'"},
        {"talven-devserver", TALVEN_DEVSERVER_PROGRAM, " --port"},
        {"open", TALVEN_OPEN_PROGRAM, " a.app b.app"},
    };
    for (const Tool& tool : tools) {
        SCOPED_TRACE(tool.name);
        for (const char* question : {"--help", "-h"}) {
            // With standard error dropped, the usage text counts only if it went to standard
            // output: asked for, it is the answer and not an error.
            const Output help = RunCommand(std::string(tool.program) + " " + question + " 2>/dev/null");
            EXPECT_EQ(help.status, 0);
            EXPECT_TRUE(help.text.starts_with(std::string("usage: ") + tool.name + " ")) << help.text;
        }
        const Output version = RunCommand(std::string(tool.program) + " --version 2>/dev/null");
        EXPECT_EQ(version.status, 0);
        EXPECT_EQ(version.text, std::string(tool.name) + " " + ProgramVersion + "\n");
        // The order of the redirections matters: standard error is first pointed at the pipe, then
        // standard output alone is dropped. The other way round both would be lost and the text
        // would be empty.
        const Output wrong = RunCommand(std::string(tool.program) + tool.wrong + " 2>&1 >/dev/null");
        EXPECT_EQ(wrong.status, 2);
        EXPECT_TRUE(wrong.text.starts_with(std::string(tool.name) + ": wrong command line\nusage: ")) << wrong.text;
    }
    // The path is relative to the working directory, which the tools share with the test. A key
    // tool that took "--help" for its folder would have made it there.
    EXPECT_FALSE(fs::exists("--help")) << "no question is taken for a folder";
}

// A key folder that cannot be made, or written, is named with the system's reason.
TEST_F(SigningToolsTest, KeyFolderErrorsNameThePathAndTheReason) {
    // An ordinary file stands where the path needs a folder, which the system reports as "Not a
    // directory".
    std::ofstream(folder + "/a file", std::ios::binary) << "not a folder";
    const Output output =
        RunCommand(std::string(TALVEN_MAKE_KEYS_PROGRAM) + " '" + folder + "/a file/keys' 2>&1 >/dev/null");
    EXPECT_EQ(output.status, 1);
    EXPECT_EQ(output.text, "talven-make-keys: cannot make the key folder " + folder + "/a file/keys: Not a directory\n");
    // Here the parent is missing, and the tool does not make it: it makes the last folder of the
    // path and no more, as "new keys" was made in the first test.
    const Output missing =
        RunCommand(std::string(TALVEN_MAKE_KEYS_PROGRAM) + " '" + folder + "/none/keys' 2>&1 >/dev/null");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.text,
              "talven-make-keys: cannot make the key folder " + folder + "/none/keys: No such file or directory\n");
}

// The tool signs only what the installer takes, and signs it as the installer reads it:
// what it would refuse is refused here, the message naming the field.
TEST_F(SigningToolsTest, SignsOnlyWhatTheInstallerTakes) {
    std::ofstream(folder + "/archive.zip", std::ios::binary) << "zip";
    // Opened and closed with nothing written, this leaves a file of 0 bytes, one below the
    // smallest size the log may state.
    std::ofstream(folder + "/empty.zip", std::ios::binary);
    ASSERT_EQ(RunCommand(std::string(TALVEN_MAKE_KEYS_PROGRAM) + " '" + folder + "'").status, 0);
    std::string publicKey = ReadAll(folder + "/update-public.key");
    publicKey.pop_back();  // its line feed
    struct Case {
        const char* name;
        std::string archive;
        std::string platform;
        // Kept as text, so that ids outside 32 bits can be put on the command line, and a decoded
        // id can be compared digit for digit.
        std::string id;
        std::string version;
        std::string url;
        std::string refusal;  // the message, or empty when the build log is printed
    };
    // The ids sit on both sides of each limit. 3000000000 would still fit 32 unsigned bits: cut to
    // a signed number it would become -1294967296, so a tool that converted without checking would
    // sign a different id.
    std::vector<Case> cases = {
        {"the highest id", "archive.zip", "mac", "2147483647", "2", "a.zip", ""},
        {"the lowest id", "archive.zip", "mac", "-2147483648", "2", "a.zip", ""},
        {"a version of two parts", "archive.zip", "mac", "1", "2.10", "a.zip", ""},
        {"an id past 2^31 - 1", "archive.zip", "mac", "3000000000", "2", "a.zip",
         "the installer would refuse this build log: id outside the signed 32-bit range"},
        {"an id below -2^31", "archive.zip", "mac", "-2147483649", "2", "a.zip",
         "the installer would refuse this build log: id outside the signed 32-bit range"},
        {"a version of 0", "archive.zip", "mac", "1", "0.0", "a.zip",
         "the installer would refuse this build log: version not a text holding a number above 0"},
        {"a version that is not UTF-8", "archive.zip", "mac", "1", "2\xff", "a.zip", "version not UTF-8 text"},
        {"an empty url", "archive.zip", "mac", "1", "2", "",
         "the installer would refuse this build log: url missing or empty"},
        {"an empty archive", "empty.zip", "mac", "1", "2", "a.zip",
         "the installer would refuse this build log: bytes not a whole number from 1 to 2^63 - 1"},
        {"an empty platform", "archive.zip", "", "1", "2", "a.zip",
         "platform empty: name the platform whose installers take the build"},
    };
    // Versions that are no plain decimal, though the installer reads a number from most:
    // more after the number, hexadecimal, a space or a sign before it, an exponent, no
    // digit before the point, a word, below 0, past the largest number.
    for (const char* version : {"2.1-beta", "0x10", "3abc", " 3", "+3", "1e3", ".5", "two", "-2", "1e999"}) {
        // These cases share one name, which is why the trace below adds the version.
        cases.push_back({"a version that is no plain decimal", "archive.zip", "mac", "1", version, "a.zip",
                         "version \"" + std::string(version) +
                             "\" not a plain decimal: digits with at most one \".\" between them"});
    }
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.name) + ": \"" + c.version + "\"");
        // The quotes also keep an empty value as an argument. Without them an empty url would
        // vanish from the command line and be reported as a usage error, status 2, instead of by
        // its field.
        const std::string command = std::string(TALVEN_SIGN_BUILD_PROGRAM) + " --archive '" + folder + "/" + c.archive +
                                    "' --platform '" + c.platform + "' --id '" + c.id + "' --version '" + c.version +
                                    "' --url '" + c.url + "' --key '" + folder + "/update-secret.key'";
        if (!c.refusal.empty()) {
            const Output refused = RunCommand(command + " 2>&1 >/dev/null");
            // The command line is complete, so a value that is not taken gives 1 and not the 2 of
            // a usage error.
            EXPECT_EQ(refused.status, 1);
            EXPECT_EQ(refused.text, "talven-sign-build: " + c.refusal + "\n");
            continue;
        }
        const Output printed = RunCommand(command);
        ASSERT_EQ(printed.status, 0);
        // What the installer reads from it, and its statement, hold with the publisher's key.
        const char* fault = "not decoded";
        // fault starts out as a text, so the nullptr expected next must have been written by the
        // decoder.
        const BuildLog log = DecodeBuildLog(printed.text, &fault);
        EXPECT_EQ(fault, nullptr);
        EXPECT_EQ(std::to_string(log.id), c.id);
        // Compared as text: "2.10" must not come back as the number 2.1.
        EXPECT_EQ(log.version, c.version);
        // The statement is rebuilt from the decoded log, as a reader of the log would do it. The
        // platform is supplied here and not taken from the log.
        EXPECT_TRUE(StatementSigned(
            BuildStatement(BuildFields("mac", log.id, log.version, log.url, log.bytes), log.sha256), log.signature,
            publicKey));
    }
}

}  // namespace
