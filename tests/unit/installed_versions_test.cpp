// The memory of the versions installed, in a state folder of the test's own: its file's
// form, one memory per folder whatever its spelling, and damaged files taken as nothing.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <vector>

#include "core/installed_versions.h"
#include "core/launch.h"
#include "core/settings.h"
#include "environment_variable.h"
#include "locale_guard.h"
#include "platform/c_numbers.h"
#include "platform/places.h"

namespace fs = std::filesystem;

namespace {

std::string ReadFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
}

class InstalledVersionsTest : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/talven-versions-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        sandbox = fs::canonical(pattern).string() + "/";
        // A home of the test's own, on either system; the memory where the program keeps it.
        fs::create_directories(sandbox + "home");
        home.emplace("HOME", sandbox + "home");
        state.emplace("XDG_STATE_HOME", sandbox + "state");
        memory = StateFilePath(StateFolder(), InstalledVersionsName);
        ASSERT_EQ(memory.rfind(sandbox, 0), 0U) << memory;
        fs::create_directories(sandbox + "A");
        fs::create_directories(sandbox + "B");
    }
    void TearDown() override {
        state.reset();
        home.reset();
        fs::remove_all(sandbox);
    }

    // The state folder as the program makes it: the user's, mode 0700.
    void MakeStateFolder() const {
        fs::create_directories(fs::path(memory).parent_path());
        fs::permissions(fs::path(memory).parent_path(), fs::perms::owner_all, fs::perm_options::replace);
    }

    std::string Memory() const { return ReadFile(memory); }

    // The memory's text for these folders (real paths) and versions, in this order.
    static std::string MemoryText(const std::vector<std::pair<std::string, std::string>>& folders) {
        std::string text = "TALVEN installed versions 1\n";
        for (const auto& [folder, version] : folders) {
            text += "folder " + std::to_string(folder.size()) + ":" + folder + "\nversion " +
                    std::to_string(version.size()) + ":" + version + "\n";
        }
        return text;
    }

    std::string sandbox;
    std::string memory;
    std::optional<EnvironmentVariable> home;
    std::optional<EnvironmentVariable> state;
};

TEST_F(InstalledVersionsTest, HighestVersionRememberedPerFolder) {
    EXPECT_EQ(VersionInstalledBefore(sandbox + "A/"), 0);
    EXPECT_TRUE(RememberInstalledVersion(sandbox + "A/", "3"));
    EXPECT_EQ(Memory(), MemoryText({{sandbox + "A/", "3"}}));
    struct stat status;
    ASSERT_EQ(stat(memory.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u) << "the user's alone";
    EXPECT_EQ(VersionInstalledBefore(sandbox + "A/"), 3);
    EXPECT_EQ(VersionInstalledBefore(sandbox + "B/"), 0);

    // A lower version never lowers it; another folder is remembered beside it.
    EXPECT_TRUE(RememberInstalledVersion(sandbox + "A/", "2"));
    EXPECT_EQ(VersionInstalledBefore(sandbox + "A/"), 3);
    EXPECT_TRUE(RememberInstalledVersion(sandbox + "B/", "2.5"));
    EXPECT_TRUE(RememberInstalledVersion(sandbox + "A/", "4"));
    EXPECT_EQ(Memory(), MemoryText({{sandbox + "B/", "2.5"}, {sandbox + "A/", "4"}}));

    // The same folder by another spelling: a link, "..", no final slash.
    fs::create_directory_symlink(sandbox + "A", sandbox + "link");
    for (const std::string& spelling : {sandbox + "link/", sandbox + "B/../A/", sandbox + "A"}) {
        EXPECT_EQ(VersionInstalledBefore(spelling), 4) << spelling;
    }
    // A folder that is not there is its own, by its name.
    EXPECT_EQ(VersionInstalledBefore(sandbox + "C/"), 0);
    EXPECT_TRUE(RememberInstalledVersion(sandbox + "C/", "1"));
    EXPECT_EQ(VersionInstalledBefore(sandbox + "C/"), 1);
}

// Whatever the process's locale, a version reads back exactly as its text reads.
TEST_F(InstalledVersionsTest, VersionReadBackExactly) {
    DecimalCommaLocale locale;
    ASSERT_TRUE(locale.active()) << "de_DE.UTF-8 is missing (scripts/install-deps.sh makes it)";
    const std::vector<std::string> versions = {"0.30000000000000004", "2.1", "0.000000000000000000001",
                                               "123456789.125", "179769313486231570000000000000000000000000000000000"};
    for (const std::string& version : versions) {
        fs::remove(memory);
        ASSERT_TRUE(RememberInstalledVersion(sandbox + "A/", version));
        EXPECT_EQ(VersionInstalledBefore(sandbox + "A/"), VersionValue(version)) << version;
    }
    EXPECT_EQ(WriteCNumber(2.1), "2.1") << "the shortest text that reads back";
    EXPECT_EQ(WriteCNumber(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(WriteCNumber(std::numeric_limits<double>::quiet_NaN()), "");
}

// Only a plain decimal is remembered: "0x10", read as 16, would refuse every genuine
// release below it for ever. What was remembered stays.
TEST_F(InstalledVersionsTest, OnlyAPlainDecimalIsRemembered) {
    ASSERT_TRUE(RememberInstalledVersion(sandbox + "A/", "3"));
    const std::string before = Memory();
    for (const char* version : {"0x10", "3abc", " 3", "16 ", "+16", "1e3", "inf", "nan", ""}) {
        EXPECT_FALSE(RememberInstalledVersion(sandbox + "A/", version)) << version;
        EXPECT_FALSE(RememberInstalledVersion(sandbox + "B/", version)) << version;
        EXPECT_EQ(Memory(), before) << version;
    }
    EXPECT_EQ(VersionInstalledBefore(sandbox + "A/"), 3);
    EXPECT_EQ(VersionInstalledBefore(sandbox + "B/"), 0);
}

// A memory this program did not write whole, or that is not the user's own, counts as
// none; the next installation writes it afresh.
TEST_F(InstalledVersionsTest, DamagedOrForeignMemoryCountsAsNone) {
    const std::string good = MemoryText({{sandbox + "A/", "3"}});
    struct Case {
        const char* name;
        std::function<void()> lay;
    };
    const auto write = [this](const std::string& text) {
        MakeStateFolder();
        std::ofstream(memory, std::ios::binary) << text;
        fs::permissions(memory, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::replace);
    };
    const std::vector<Case> cases = {
        {"another tag", [&] { write("TALVEN installed versions 2" + good.substr(good.find('\n'))); }},
        {"cut short", [&] { write(good.substr(0, good.size() - 2)); }},
        {"a length past the end", [&] { write(MemoryText({}) + "folder 999:" + sandbox + "A/\nversion 1:3\n"); }},
        {"a version field missing", [&] { write(MemoryText({}) + "folder " + std::to_string(sandbox.size() + 2) + ":" +
                                                sandbox + "A/\n"); }},
        {"others may write it", [&] {
             write(good);
             fs::permissions(memory, fs::perms::group_write, fs::perm_options::add);
         }},
        {"a link to the memory's text", [&] {
             std::ofstream(sandbox + "elsewhere", std::ios::binary) << good;
             MakeStateFolder();
             fs::create_symlink(sandbox + "elsewhere", memory);
         }},
        {"a second name", [&] {
             write(good);
             fs::create_hard_link(memory, sandbox + "second");
         }},
        {"a folder", [&] {
             MakeStateFolder();
             fs::create_directories(memory);
         }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        fs::remove_all(sandbox + "state");
        fs::remove(sandbox + "second");
        fs::remove(sandbox + "elsewhere");
        row.lay();
        EXPECT_EQ(VersionInstalledBefore(sandbox + "A/"), 0);
        if (fs::is_directory(memory)) {
            EXPECT_FALSE(RememberInstalledVersion(sandbox + "B/", "2")) << "a folder is not replaced";
            continue;
        }
        EXPECT_TRUE(RememberInstalledVersion(sandbox + "B/", "2"));
        EXPECT_EQ(Memory(), MemoryText({{sandbox + "B/", "2"}}));
        EXPECT_FALSE(fs::is_symlink(memory));
    }
}

// The state folder is used only when no one but the user and root can change what lies
// in it: otherwise nothing in it is read or written, standard error says why, and the
// folder is left as it was. Root only: the other user is a uid of no one's.
TEST_F(InstalledVersionsTest, StateFolderUsedOnlyWhenNoOneElseCanChangeIt) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to give folders to another user";
    constexpr uid_t another = 54321;
    struct Case {
        const char* name;
        std::function<void(const fs::path& home)> lay;  // home: the state home, not made yet
        std::string problem;                             // after the state home's path; empty: usable
    };
    const auto made = [](const fs::path& folder, fs::perms mode) {
        fs::create_directories(folder);
        fs::permissions(folder, mode, fs::perm_options::replace);
    };
    const std::vector<Case> cases = {
        {"missing: made, mode 0700", [](const fs::path&) {}, ""},
        {"the state home sticky and writable by all, as the temporary folder is",
         [&](const fs::path& home) { made(home, fs::perms::all | fs::perms::sticky_bit); }, ""},
        {"the state home another user made, writable by all",
         [&](const fs::path& home) {
             made(home, fs::perms::all);
             ASSERT_EQ(chown(home.c_str(), another, another), 0);
         },
         " belongs to another user"},
        {"the state home writable by all, not sticky", [&](const fs::path& home) { made(home, fs::perms::all); },
         " is writable by others"},
        {"the state home writable by its group",
         [&](const fs::path& home) { made(home, fs::perms::owner_all | fs::perms::group_all); },
         " is writable by others"},
        {"the folder of mode 0755",
         [&](const fs::path& home) {
             made(home / "talven", fs::perms::owner_all | fs::perms::group_read | fs::perms::group_exec |
                                       fs::perms::others_read | fs::perms::others_exec);
         },
         "/talven is not of mode 0700"},
        {"the folder another user's",
         [&](const fs::path& home) {
             made(home / "talven", fs::perms::owner_all);
             ASSERT_EQ(chown((home / "talven").c_str(), another, another), 0);
         },
         "/talven belongs to another user"},
        {"the folder a link to one of mode 0700",
         [&](const fs::path& home) {
             made(home.parent_path() / "elsewhere", fs::perms::owner_all);
             fs::create_directories(home);
             fs::create_directory_symlink(home.parent_path() / "elsewhere", home / "talven");
         },
         "/talven is no folder, or a link"},
        {"the state home a link of the user's to a fit folder",
         [&](const fs::path& home) {
             made(home.parent_path() / "moved", fs::perms::owner_all);
             fs::create_directory_symlink("moved", home);
         },
         ""},
        {"the state home a link another user made",
         [&](const fs::path& home) {
             made(home.parent_path() / "moved", fs::perms::owner_all);
             fs::create_directory_symlink(home.parent_path() / "moved", home);
             ASSERT_EQ(lchown(home.c_str(), another, another), 0);
         },
         " is no folder, or a link"},
        {"a file in the state home's place",
         [](const fs::path& home) { std::ofstream(home.string(), std::ios::binary) << "a file"; },
         " is no folder, or a link"},
    };
    int row = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A state home of each row's own: what is not used is said once per folder.
        const fs::path home = sandbox + "row" + std::to_string(++row) + "/state";
        fs::create_directories(home.parent_path());
        c.lay(home);
        const EnvironmentVariable stateHome("XDG_STATE_HOME", home.string());
        const fs::path folder = home / "talven";
        // A memory planted where the folder is usable by name: never read when it is not.
        if (fs::is_directory(folder) && !fs::is_symlink(folder)) {
            std::ofstream((folder / InstalledVersionsName).string()) << MemoryText({{sandbox + "A/", "9"}});
            fs::permissions(folder / InstalledVersionsName, fs::perms::owner_read | fs::perms::owner_write,
                            fs::perm_options::replace);
        }
        const bool planted = fs::exists(folder / InstalledVersionsName);
        testing::internal::CaptureStderr();
        const bool remembered = RememberInstalledVersion(sandbox + "A/", "3");
        const double before = VersionInstalledBefore(sandbox + "A/");
        const std::string said = testing::internal::GetCapturedStderr();
        if (c.problem.empty()) {
            EXPECT_TRUE(remembered);
            EXPECT_EQ(before, 3);
            EXPECT_EQ(said, "");
            struct stat status;
            ASSERT_EQ(lstat(folder.c_str(), &status), 0);
            EXPECT_TRUE(S_ISDIR(status.st_mode));
            EXPECT_EQ(status.st_mode & 07777, 0700u);
            continue;
        }
        EXPECT_FALSE(remembered);
        EXPECT_EQ(before, 0);
        const std::string why = home.string() + c.problem;
        EXPECT_EQ(said, "TALVEN installer: state folder " + folder.string() +
                            "/ not used, going on without it: " + why + "\n");
        if (planted) {
            EXPECT_EQ(ReadFile((folder / InstalledVersionsName).string()), MemoryText({{sandbox + "A/", "9"}}));
        } else {
            EXPECT_FALSE(fs::exists(folder / InstalledVersionsName) && !fs::is_symlink(folder));
        }
    }
}

// With no state folder (no home), nothing is remembered and nothing is written.
TEST_F(InstalledVersionsTest, NoStateFolder) {
    state.reset();
    const EnvironmentVariable noState("XDG_STATE_HOME", "relative/state");
    const EnvironmentVariable noHome("HOME", sandbox + "missing");
    EXPECT_FALSE(RememberInstalledVersion(sandbox + "A/", "3"));
    EXPECT_EQ(VersionInstalledBefore(sandbox + "A/"), 0);
}

}  // namespace
