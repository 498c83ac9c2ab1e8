/*
 * Checks how the installer reads its launch input: version texts as numbers, parameters by
 * position, folders as absolute paths and the bundle around a program path. Most cases are table
 * rows of input and expected result. KeepProcessArguments stores the arguments and the current
 * folder for the whole process, and LaunchParameter and AbsoluteFolder answer from what was stored
 * last. Tests of those two therefore call it first, and again when a later test should not inherit
 * their state.
 */
#include <gtest/gtest.h>

#include <clocale>
#include <filesystem>
#include <utility>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "core/launch.h"
#include "core/files.h"
#include "locale_guard.h"

namespace {

struct VersionCase {
    std::string text;
    double expected;
};

// Reading stops where the number ends: "1.2.3" gives 1.2, and "1e", whose exponent has no digits,
// gives 1. Text without a leading number gives 0. Versions are plain numbers here, so "1.10" is
// 1.1 and ranks below "1.9".
const std::vector<VersionCase> versionCases = {
    {"1.5", 1.5},
    {"2", 2},
    {"1.2.3", 1.2},
    {" 3beta", 3},
    {"1,5", 1},
    {"", 0},
    {"abc", 0},
    {"1.10", 1.1},
    {"1.9", 1.9},
    {"-2.5", -2.5},
    {"+7", 7},
    {"1e3", 1000},
    {"1E-1x", 0.1},
    {"1e", 1},
    {"0x10", 16},
    {"\t\n 4", 4},
    {".5", 0.5},
    {"5.", 5},
    {"-", 0},
    {"+Infinity", std::numeric_limits<double>::infinity()},
    {"-INFINITY", -std::numeric_limits<double>::infinity()},
    {"infinity", std::numeric_limits<double>::infinity()},
    {"inf", std::numeric_limits<double>::infinity()},
    {"-inf", -std::numeric_limits<double>::infinity()},
    {"1\xEA\xB0\x80" "2", 12},         // a character above U+00FF is dropped before reading
    {"\xC2\xA0" "1", 0},               // U+00A0 stays as byte 0xA0, which is not white space
    {std::string(1022, ' ') + "7", 7},   // the first 1023 bytes count
    {std::string(1023, ' ') + "7", 0},   // the 1024th byte does not
};

TEST(VersionValue, ReadsTheLeadingNumberOfEachText) {
    for (const VersionCase& row : versionCases) {
        // Equal infinities pass this comparison. The message shows 40 bytes at most, as two rows
        // are 1023 and 1024 bytes long.
        EXPECT_DOUBLE_EQ(VersionValue(row.text), row.expected) << "text: \"" << row.text.substr(0, 40) << "\"";
    }
}

TEST(VersionValue, NaNInAnyCase) {
    for (const char* text : {"NaN", "nan", "NAN", "nan(123)"}) {
        // NaN equals nothing, not even itself, so these texts cannot be rows of the table above.
        EXPECT_TRUE(std::isnan(VersionValue(text))) << text;
    }
}

TEST(VersionValue, IgnoresADecimalCommaLocale) {
    DecimalCommaLocale locale;
    ASSERT_TRUE(locale.active()) << "de_DE.UTF-8 is missing (scripts/install-deps.sh makes it)";
    // Shows that the C library really uses the comma now; without that, the two checks below would
    // prove nothing about the locale.
    ASSERT_STREQ(std::localeconv()->decimal_point, ",");
    EXPECT_DOUBLE_EQ(VersionValue("1.5"), 1.5);
    EXPECT_DOUBLE_EQ(VersionValue("1,5"), 1);
}

TEST(IsPlainDecimal, OnlyDigitsWithOnePointBetweenDigits) {
    // Stricter than VersionValue, which reads "0x10" as 16 and "1e3" as 1000. Only the form
    // counts, so leading zeros as in "007" pass.
    const std::vector<std::pair<std::string, bool>> cases = {
        {"3", true},     {"3.25", true},  {"0", true},     {"10.05", true}, {"007", true},
        {"", false},     {".5", false},   {"3.", false},   {".", false},    {"1.2.3", false},
        {"0x10", false}, {"3abc", false}, {" 3", false},   {"3 ", false},   {"+3", false},
        {"-3", false},   {"1e3", false},  {"inf", false},  {"nan", false},  {"NaN", false},
        {"1,5", false},  {"\xD9\xA3", false},  // ARABIC-INDIC DIGIT THREE: a digit, not an ASCII one
    };
    for (const auto& [text, plain] : cases) EXPECT_EQ(IsPlainDecimal(text), plain) << "text: \"" << text << "\"";
}

struct ParameterCase {
    std::vector<std::string> arguments;  // after the program's path
    std::string first;
    std::string second;
};

TEST(LaunchParameter, TakesArgumentsAfterTheProgramWithoutTheSerialNumber) {
    // Positions are counted after the skipped argument is taken out: in "1.5", "-psn_0_1", "/a/"
    // the folder is parameter 1. "-psn" without an underscore is an ordinary argument.
    const std::vector<ParameterCase> cases = {
        {{}, "", ""},
        {{"1.5", "/Users/x/Apps/"}, "1.5", "/Users/x/Apps/"},
        {{"1.5"}, "1.5", ""},
        {{"-psn_0_12345", "1.5", "/Users/x/Apps/"}, "1.5", "/Users/x/Apps/"},
        {{"1.5", "-psn_0_1", "/a/"}, "1.5", "/a/"},
        {{"-psn_1", "-psn_2", "/a/"}, "-psn_2", "/a/"},  // only the first is not counted
        {{"1.5", "/a/", "extra", "more"}, "1.5", "/a/"},
        {{"-psn", "x"}, "-psn", "x"},
        // Paths are the bytes the system gave, whatever their encoding.
        {{"1.5", "/Users/x/\xC7\xD1\xB1\xDB/"}, "1.5", "/Users/x/\xC7\xD1\xB1\xDB/"},
        {{"1\xFF" "5", "/a\xEF\xBF\xBD/"}, "1\xFF" "5", "/a\xEF\xBF\xBD/"},
    };
    for (const ParameterCase& row : cases) {
        std::vector<std::string> storage = {"/path/TalvenInstaller"};
        storage.insert(storage.end(), row.arguments.begin(), row.arguments.end());
        std::vector<char*> argv;
        // The pointers lead into the strings of storage, so it must be complete first; adding a
        // string later could move them.
        for (std::string& argument : storage) argv.push_back(argument.data());
        // No null pointer closes this argv, so the count alone tells where it ends.
        KeepProcessArguments(static_cast<int>(argv.size()), argv.data());
        EXPECT_EQ(LaunchParameter(0), row.first) << "arguments: " << testing::PrintToString(row.arguments);
        EXPECT_EQ(LaunchParameter(1), row.second) << "arguments: " << testing::PrintToString(row.arguments);
        EXPECT_EQ(LaunchParameter(-1), "");
        // With n arguments the last position is n - 1 at most, so n + 1 is past the end even when
        // nothing was skipped.
        EXPECT_EQ(LaunchParameter(static_cast<int32_t>(row.arguments.size()) + 1), "");
    }
}

// Keeps the arguments with the test's current folder as the starting folder.
void KeepArgumentsHere() {
    char program[] = "/path/TalvenInstaller";
    char* argv[] = {program, nullptr};
    KeepProcessArguments(1, argv);
}

TEST(AbsoluteFolder, EndsInOneSlashAndResolvesAgainstTheStartingFolder) {
    // Replaces whatever starting folder an earlier test left behind, so relative rows resolve
    // against here.
    KeepArgumentsHere();
    const std::string here = std::filesystem::current_path().string();
    // Only slashes at the end are reduced to one. Dot parts stay as written, so "../Apps" keeps
    // its "..", and quotes or bytes that are not UTF-8 pass unchanged.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"/Applications/", "/Applications/"},
        {"/Users/me/Apps", "/Users/me/Apps/"},
        {"/Users/me/Apps///", "/Users/me/Apps/"},
        {"/", "/"},
        {"///", "/"},
        {"/My Apps/\" -x \"*\"", "/My Apps/\" -x \"*\"/"},
        {"/a/\xFF\xFE", "/a/\xFF\xFE/"},
        {"Apps", here + "/Apps/"},
        {"./Apps/", here + "/./Apps/"},
        {"../Apps", here + "/../Apps/"},
    };
    for (const auto& [folder, expected] : cases) {
        EXPECT_EQ(AbsoluteFolder(folder), expected) << "folder: " << folder;
    }
}

// The starting folder is the one current when the arguments were kept, not a later one.
TEST(AbsoluteFolder, KeepsTheFolderOfTheStart) {
    const std::filesystem::path before = std::filesystem::current_path();
    std::filesystem::current_path("/");
    KeepArgumentsHere();
    std::filesystem::current_path(before);
    // The root already ends in a slash, and joining must not double it.
    EXPECT_EQ(AbsoluteFolder("Apps"), "/Apps/");
    // Keeps the arguments once more from the restored folder, so "/" does not remain the starting
    // folder for later tests.
    KeepArgumentsHere();
}

// The folder above Contents must end in ".app", while the program's own name is free, as "run"
// shows. Unlike AbsoluteFolder, the result has no final slash.
TEST(BundleContentsFolder, FindsContentsOnlyInsideABundle) {
    EXPECT_EQ(BundleContentsFolder("/opt/x/TalvenInstaller.app/Contents/MacOS/TalvenInstaller"),
              "/opt/x/TalvenInstaller.app/Contents");
    EXPECT_EQ(BundleContentsFolder("/opt/a b/My.app/Contents/MacOS/run"), "/opt/a b/My.app/Contents");
    EXPECT_EQ(BundleContentsFolder("/usr/bin/TalvenInstaller"), "");
    EXPECT_EQ(BundleContentsFolder("/opt/x/Folder/Contents/MacOS/TalvenInstaller"), "");
    EXPECT_EQ(BundleContentsFolder(""), "");
}

}  // namespace
