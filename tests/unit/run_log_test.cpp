#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/run_log.h"
#include "log_lines.h"

namespace {

namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty text, so a missing log looks the same as an empty
// one here.
std::string ReadFile(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::vector<std::string> Lines(const fs::path& path) {
    std::vector<std::string> lines;
    std::istringstream text(ReadFile(path));
    // A newline at the end of the file adds no empty entry, so the number of entries equals the
    // number of events written.
    for (std::string line; std::getline(text, line);) lines.push_back(line);
    return lines;
}

void WriteFile(const fs::path& path, const std::string& text) {
    // The stream is a temporary that closes at the end of this statement, so the text is in the
    // file before the next step. Existing content is replaced.
    std::ofstream(path, std::ios::binary) << text;
}

// A fresh folder per test; the log is closed again at the end so no test writes into
// another's folder.
class RunLogTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/talven-run-log-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        sandbox = pattern;
        log = sandbox / "logs" / "program" / "run.log";  // any place OpenRunLog is handed
    }
    void TearDown() override {
        OpenRunLog("");
        fs::remove_all(sandbox);
    }
    // The log's folder as the program makes it: the user's, mode 0700.
    void MakeLogFolder() const {
        fs::create_directories(log.parent_path());
        fs::permissions(log.parent_path(), fs::perms::owner_all, fs::perm_options::replace);
    }
    fs::path sandbox;
    fs::path log;
};

TEST_F(RunLogTest, CreatesPrivateFolderAndFileAndWritesStampedLines) {
    // With a mask of 022, default modes would give 0755 for folders and 0644 for files. The
    // stricter modes checked below can therefore only come from the log code. The old mask is put
    // back at once because it belongs to the process.
    const mode_t previous = umask(022);
    OpenRunLog(log.string());
    umask(previous);
    LogEvent("start: version %s, marker %s", "1.0", "absent");
    LogEvent("download: status %s, bytes %d", "success", 1234);

    struct stat folder;
    struct stat parent;
    struct stat file;
    ASSERT_EQ(stat(log.parent_path().c_str(), &folder), 0);
    ASSERT_EQ(stat(log.parent_path().parent_path().c_str(), &parent), 0);
    ASSERT_EQ(stat(log.c_str(), &file), 0);
    // The mask 07777 removes the file type from st_mode and keeps the permission bits.
    EXPECT_EQ(folder.st_mode & 07777, 0700u);
    EXPECT_EQ(parent.st_mode & 07777, 0700u);
    EXPECT_EQ(file.st_mode & 07777, 0600u);

    const std::vector<std::string> lines = Lines(log);
    // The lines are indexed next, so a wrong count has to end the test.
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(TextAfterStamp(lines[0]), "start: version 1.0, marker absent") << lines[0];
    EXPECT_EQ(TextAfterStamp(lines[1]), "download: status success, bytes 1234") << lines[1];
}

TEST_F(RunLogTest, AppendsToTheLogOfEarlierRuns) {
    MakeLogFolder();
    WriteFile(log, "an earlier run\n");
    OpenRunLog(log.string());
    LogEvent("this run");
    const std::vector<std::string> lines = Lines(log);
    ASSERT_EQ(lines.size(), 2u);
    EXPECT_EQ(lines[0], "an earlier run");
    EXPECT_TRUE(lines[1].ends_with(" this run")) << lines[1];
}

TEST_F(RunLogTest, LinesStayOneLineAndShort) {
    OpenRunLog(log.string());
    // Written as it is, this text would start a second line that looks like a genuine stamped one.
    // The newline, the return and the terminal sequence must appear as visible escapes.
    LogEvent("error box: %s", "line one\nforged 2026-01-01T00:00:00.000+00:00 end\r\x1b[31m");
    const std::string korean(300, 'x');
    std::string wide;
    for (int i = 0; i < 200; ++i) wide += "설";  // three bytes each: a cut must not split one
    LogEvent("long: %s", (korean + wide).c_str());
    LogEvent("wide: %s", wide.c_str());

    const std::vector<std::string> lines = Lines(log);
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_TRUE(lines[0].ends_with(" error box: line one\\x0aforged 2026-01-01T00:00:00.000+00:00 end\\x0d\\x1b[31m"))
        << lines[0];
    for (const std::string& line : lines) {
        // The added 1 is the newline that getline took off; the limit counts it.
        EXPECT_LE(line.size() + 1, RunLogLineBytes) << line;
    }
    EXPECT_TRUE(lines[1].ends_with("설...")) << lines[1];
    EXPECT_GE(lines[1].size() + 1, RunLogLineBytes - 1 - 3) << "the cut leaves room for the mark and a quote only";
    // The wide line ends on a whole character and the mark, however the stamp's length falls.
    const size_t text = lines[2].find("wide: ") + 6;
    ASSERT_TRUE(lines[2].ends_with("...")) << lines[2];
    // The text between "wide: " and the three dots consists of three-byte characters only, so a
    // remainder would mean that one was split.
    EXPECT_EQ((lines[2].size() - 3 - text) % 3, 0u) << lines[2];
}

// What a terminal or a viewer would take for a command, a line break or a change of
// direction is written as visible escapes, in outside texts and in the line alike; a
// cut line says so and closes the quoted text it cut.
TEST_F(RunLogTest, FormatAndControlCharactersAreEscapedAndCutsAreMarked) {
    struct Case {
        const char* name;
        std::string text;      // a version or URL from outside
        std::string expected;  // the line after its stamp
    };
    const std::string folder(400, 'f');
    // The escaped form takes 800 bytes, so the length has to be measured after escaping and not
    // before.
    const std::string escapes(200, '\x1b');  // four bytes each once escaped
    const std::vector<Case> cases = {
        {"C1 control sequence introducer", "2\u009b31m", "version \"2\\u009b31m\" raw 2\\u009b31m"},
        {"C1 operating system command", "\u009d0;title\u0007", "version \"\\u009d0;title\\x07\" raw \\u009d0;title\\x07"},
        {"right-to-left override", "gpj.\u202eexe", "version \"gpj.\\u202eexe\" raw gpj.\\u202eexe"},
        {"bidi isolates", "a\u2066b\u2069", "version \"a\\u2066b\\u2069\" raw a\\u2066b\\u2069"},
        {"line and paragraph separators", "1\u2028end: forged\u2029",
         "version \"1\\u2028end: forged\\u2029\" raw 1\\u2028end: forged\\u2029"},
        {"zero width and byte order mark", "\u200b\ufeff", "version \"\\u200b\\ufeff\" raw \\u200b\\ufeff"},
        {"tag beyond the BMP", "\U000E0001x", "version \"\\U000e0001x\" raw \\U000e0001x"},
        {"a lone C1 byte", "a\x9b" "b", "version \"a\xef\xbf\xbd" "b\" raw a\\x9bb"},
        {"Korean and symbols stay", "설치 2.1 ©", "version \"설치 2.1 ©\" raw 설치 2.1 ©"},
    };
    OpenRunLog(log.string());
    // Each text goes in twice, quoted by LogQuoted and raw through the format, because both paths
    // must escape. They differ for a lone 0x9b byte: LogQuoted puts U+FFFD in its place, and the
    // raw path writes \x9b.
    for (const Case& c : cases) LogEvent("version %s raw %s", LogQuoted(c.text).c_str(), c.text.c_str());
    // An over-long start line, cut inside its folder's quoted text, and one whose cut
    // falls among escapes.
    LogEvent("start: version %s, install folder \"%s\"", LogQuoted("1.5").c_str(), folder.c_str());
    LogEvent("start: parameters \"%s\" \"%s\"", escapes.c_str(), "2");
    const std::vector<std::string> lines = Lines(log);
    // The two extra lines are the over-long ones written after the table.
    ASSERT_EQ(lines.size(), cases.size() + 2);
    for (size_t i = 0; i < cases.size(); ++i) {
        EXPECT_EQ(TextAfterStamp(lines[i]), cases[i].expected) << cases[i].name;
    }
    const std::string& start = lines[cases.size()];
    // The cut falls inside the open quotation of the folder, so the mark is followed by a closing
    // quote.
    EXPECT_TRUE(start.ends_with("fff...\"")) << start;
    EXPECT_NE(start.find(" start: version \"1.5\", install folder \"fff"), std::string::npos) << start;
    EXPECT_LE(start.size() + 1, RunLogLineBytes);
    const std::string& parameters = lines[cases.size() + 1];
    // The last escape before the mark is whole: a cut in the middle would leave something like \x1
    // at the end.
    EXPECT_TRUE(parameters.ends_with("\\x1b...\"")) << parameters;
    EXPECT_LE(parameters.size() + 1, RunLogLineBytes);
}

TEST(LogQuoted, EscapesAndCutsOutsideText) {
    struct Case {
        std::string text;
        size_t limit;
        std::string quoted;
    };
    const std::vector<Case> cases = {
        {"TalvenClient.zip", 120, "\"TalvenClient.zip\""},
        {"", 120, "\"\""},
        {"say \"hi\" \\ there", 120, "\"say \\\"hi\\\" \\\\ there\""},
        {"a\nb\tc", 120, "\"a\\x0ab\\x09c\""},
        {"abcdefghij", 10, "\"abcdefghij\""},
        {"abcdefghijk", 10, "\"abcdefg...\""},
        {"설치설치", 12, "\"설치설치\""},
        {"설치설치설", 12, "\"설치설...\""},  // nine bytes of whole characters and the mark
        {"설치설치설", 11, "\"설치...\""},
        {"\xff\xfe ok", 120, "\"\xef\xbf\xbd\xef\xbf\xbd ok\""},
        {"\"\"\"\"\"", 6, "\"\\\"...\""},
        {"a\u202eb", 120, "\"a\\u202eb\""},
        {"ab\u2028", 8, "\"ab\\u2028\""},
        {"ab\u2028c", 8, "\"ab...\""},  // the escape is never split
    };
    for (const Case& c : cases) {
        EXPECT_EQ(LogQuoted(c.text, c.limit), c.quoted) << "text " << c.text << ", limit " << c.limit;
        // The added 2 is the pair of enclosing quotes, which the limit does not count.
        EXPECT_LE(LogQuoted(c.text, c.limit).size(), c.limit + 2) << c.text;
    }
}

TEST_F(RunLogTest, RotatesAtTheLimitKeepingOneOlderFile) {
    struct Case {
        const char* name;
        int64_t earlierBytes;  // the log's size before the run
        bool rotated;
    };
    // The line "x" takes the stamp (29 bytes), a space, "x" and the newline.
    const int64_t lineBytes = 32;
    const std::vector<Case> cases = {
        {"well below the limit", 1000, false},
        {"the line just fits", RunLogLimitBytes - lineBytes, false},
        {"one byte too many", RunLogLimitBytes - lineBytes + 1, true},
        {"already past the limit", RunLogLimitBytes + 5000, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(log.parent_path());
        MakeLogFolder();
        const std::string earlier(static_cast<size_t>(c.earlierBytes), 'e');
        WriteFile(log, earlier);
        WriteFile(log.string() + ".1", "the oldest run\n");
        OpenRunLog(log.string());
        LogEvent("x");
        OpenRunLog("");

        const std::string now = ReadFile(log);
        const std::string older = ReadFile(log.string() + ".1");
        EXPECT_EQ(older, c.rotated ? earlier : "the oldest run\n");
        EXPECT_EQ(now.substr(0, now.size() - lineBytes), c.rotated ? "" : earlier);
        EXPECT_TRUE(now.ends_with(" x\n"));
        EXPECT_LE(static_cast<int64_t>(now.size()), RunLogLimitBytes);
        struct stat file;
        ASSERT_EQ(stat(log.c_str(), &file), 0);
        if (c.rotated) {
            EXPECT_EQ(file.st_mode & 07777, 0600u);
        }
    }
}

TEST_F(RunLogTest, AFullLogNeverGrowsPastTheLimitWithinARun) {
    MakeLogFolder();
    OpenRunLog(log.string());
    const std::string text(300, 'z');
    for (int i = 0; i < 4000; ++i) LogEvent("%s", text.c_str());
    OpenRunLog("");
    EXPECT_LE(static_cast<int64_t>(fs::file_size(log)), RunLogLimitBytes);
    EXPECT_LE(static_cast<int64_t>(fs::file_size(log.string() + ".1")), RunLogLimitBytes);
    EXPECT_GT(static_cast<int64_t>(fs::file_size(log.string() + ".1")), RunLogLimitBytes - 400);
    EXPECT_FALSE(fs::exists(log.string() + ".2"));
}

TEST_F(RunLogTest, RotationThatCannotMoveTheFileClosesTheLog) {
    // A file cannot be renamed onto a folder, so the move fails. The log is full, and with no
    // rotation possible both events must be dropped rather than appended beyond the limit.
    fs::create_directories(log.string() + ".1/kept");  // a folder in the older file's place
    const std::string earlier(static_cast<size_t>(RunLogLimitBytes), 'e');
    WriteFile(log, earlier);
    OpenRunLog(log.string());
    LogEvent("x");
    LogEvent("y");
    EXPECT_EQ(ReadFile(log), earlier);
    EXPECT_TRUE(fs::is_directory(log.string() + ".1/kept"));
}

TEST_F(RunLogTest, RotationLeavesAFileThatTookThePathMeanwhile) {
    MakeLogFolder();
    OpenRunLog(log.string());
    LogEvent("first");
    // Someone moves the log away and puts another file of the same size in its place.
    fs::rename(log, sandbox / "moved.log");
    const std::string other(static_cast<size_t>(RunLogLimitBytes), 'o');
    WriteFile(log, other);
    WriteFile(sandbox / "moved.log", other);  // the file the log still holds open is full now
    LogEvent("second");
    OpenRunLog("");
    EXPECT_EQ(ReadFile(log), other);
}

TEST_F(RunLogTest, UnusableLogsAreLeftUntouchedAndSkipped) {
    struct Case {
        const char* name;
        void (*plant)(const fs::path& log, const fs::path& target);
    };
    const std::vector<Case> cases = {
        {"a link to a file", [](const fs::path& log, const fs::path& target) { fs::create_symlink(target, log); }},
        {"a link to nowhere",
         [](const fs::path& log, const fs::path& target) { fs::create_symlink(target.string() + ".absent", log); }},
        {"a second name of another file", [](const fs::path& log, const fs::path& target) { fs::create_hard_link(target, log); }},
        {"a folder", [](const fs::path& log, const fs::path&) { fs::create_directory(log); }},
        {"a pipe", [](const fs::path& log, const fs::path&) { ASSERT_EQ(mkfifo(log.c_str(), 0600), 0); }},
        {"a file in the folder's place",
         [](const fs::path& log, const fs::path&) {
             fs::remove(log.parent_path());
             WriteFile(log.parent_path(), "not a folder\n");
         }},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(sandbox / "logs");
        MakeLogFolder();
        const fs::path target = sandbox / "precious.txt";
        WriteFile(target, "keep me\n");
        c.plant(log, target);
        const auto before = fs::symlink_status(log).type();

        OpenRunLog(log.string());
        LogEvent("through %s", "it");  // must not write, block or crash
        OpenRunLog("");

        EXPECT_EQ(ReadFile(target), "keep me\n");
        EXPECT_EQ(fs::symlink_status(log).type(), before);
        EXPECT_FALSE(fs::exists(target.string() + ".absent"));
        EXPECT_FALSE(fs::exists(log.string() + ".1"));
    }
}

TEST_F(RunLogTest, AnotherUsersFileIsNotWritten) {
    if (geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
    MakeLogFolder();
    WriteFile(log, "theirs\n");
    ASSERT_EQ(chown(log.c_str(), 65534, 65534), 0);
    OpenRunLog(log.string());
    LogEvent("ours");
    EXPECT_EQ(ReadFile(log), "theirs\n");
}

TEST_F(RunLogTest, NoLogOpenWritesNothing) {
    OpenRunLog("");
    LogEvent("nowhere");
    // A path that ends in a slash names no file. The sandbox must stay empty, so not even the
    // folder may be created.
    OpenRunLog((sandbox / "folder-only/").string());
    LogEvent("nowhere");
    EXPECT_TRUE(fs::is_empty(sandbox));
}

}  // namespace

namespace {

// The tests read log lines through these two; a matcher that accepted anything would
// make every log test pass.
TEST(LogLinePatterns, MatchWhatTheySayAndNothingElse) {
    struct Case {
        std::string text;
        std::string pattern;
        bool matches;
    };
    // A pattern has to cover the whole text, so extra words after a match make it fail. {n} needs
    // digits, {f} accepts 0.03 but not 0.031, and {*} takes any text, including quotes and braces.
    const std::vector<Case> cases = {
        {"download: success, 1331 bytes, 48 ms, 0.03 MB/s", "download: success, {n} bytes, {n} ms, {f} MB/s", true},
        {"download: success, bytes, 48 ms, 0.03 MB/s", "download: success, {n} bytes, {n} ms, {f} MB/s", false},
        {"download: success, 1331 bytes, 48 ms, 0.031 MB/s", "download: success, {n} bytes, {n} ms, {f} MB/s", false},
        {"start: anything at all", "start: {*}", true},
        {"start:", "start: {*}", false},
        {"end: phase installing, exit status 0", "end: phase installing, exit status 0", true},
        {"end: phase installing, exit status 0 and more", "end: phase installing, exit status 0", false},
        {"a \"quoted\" {text}", "a \"{*}\" {*}", true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MatchesPattern(c.text, c.pattern), c.matches) << c.text << " ~ " << c.pattern;
    }
    // The stamp needs the T, the milliseconds and an offset with either sign. Without a proper
    // stamp the result is nullopt and not the text, so an unstamped line cannot pass as a stamped
    // one.
    EXPECT_EQ(TextAfterStamp("2026-12-15T13:05:09.042+09:00 end: x"), "end: x");
    EXPECT_EQ(TextAfterStamp("2026-12-15T13:05:09.042-03:30 end: x"), "end: x");
    EXPECT_EQ(TextAfterStamp("2026-12-15 13:05:09.042+09:00 end: x"), std::nullopt);
    EXPECT_EQ(TextAfterStamp("2026-12-15T13:05:09+09:00 end: x"), std::nullopt);
    EXPECT_EQ(TextAfterStamp("end: x"), std::nullopt);
}

}  // namespace
