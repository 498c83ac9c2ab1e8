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
#include "core/settings.h"
#include "environment_variable.h"
#include "locale_guard.h"
#include "platform/system.h"

namespace fs = std::filesystem;

namespace {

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

    std::string Memory() const {
        std::ifstream file(memory, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>());
    }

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
    EXPECT_TRUE(RememberInstalledVersion(sandbox + "A/", 3));
    EXPECT_EQ(Memory(), MemoryText({{sandbox + "A/", "3"}}));
    struct stat status;
    ASSERT_EQ(stat(memory.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 07777, 0600u) << "the user's alone";
    EXPECT_EQ(VersionInstalledBefore(sandbox + "A/"), 3);
    EXPECT_EQ(VersionInstalledBefore(sandbox + "B/"), 0);

    // A lower version never lowers it; another folder is remembered beside it.
    EXPECT_TRUE(RememberInstalledVersion(sandbox + "A/", 2));
    EXPECT_EQ(VersionInstalledBefore(sandbox + "A/"), 3);
    EXPECT_TRUE(RememberInstalledVersion(sandbox + "B/", 2.5));
    EXPECT_TRUE(RememberInstalledVersion(sandbox + "A/", 4));
    EXPECT_EQ(Memory(), MemoryText({{sandbox + "B/", "2.5"}, {sandbox + "A/", "4"}}));

    // The same folder by another spelling: a link, "..", no final slash.
    fs::create_directory_symlink(sandbox + "A", sandbox + "link");
    for (const std::string& spelling : {sandbox + "link/", sandbox + "B/../A/", sandbox + "A"}) {
        EXPECT_EQ(VersionInstalledBefore(spelling), 4) << spelling;
    }
    // A folder that is not there is its own, by its name.
    EXPECT_EQ(VersionInstalledBefore(sandbox + "C/"), 0);
    EXPECT_TRUE(RememberInstalledVersion(sandbox + "C/", 1));
    EXPECT_EQ(VersionInstalledBefore(sandbox + "C/"), 1);
}

// Whatever the process's locale, a version reads back exactly as it was installed.
TEST_F(InstalledVersionsTest, VersionReadBackExactly) {
    DecimalCommaLocale locale;
    ASSERT_TRUE(locale.active()) << "de_DE.UTF-8 is missing (scripts/install-deps.sh makes it)";
    const std::vector<double> versions = {0.1 + 0.2, 2.1, 1e-300, 123456789.125, 1.7976931348623157e308};
    for (const double version : versions) {
        fs::remove(memory);
        ASSERT_TRUE(RememberInstalledVersion(sandbox + "A/", version));
        EXPECT_EQ(VersionInstalledBefore(sandbox + "A/"), version) << WriteCNumber(version);
    }
    EXPECT_EQ(WriteCNumber(2.1), "2.1") << "the shortest text that reads back";
    EXPECT_EQ(WriteCNumber(0.1 + 0.2), "0.30000000000000004");
    EXPECT_EQ(WriteCNumber(std::numeric_limits<double>::quiet_NaN()), "");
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
        fs::create_directories(fs::path(memory).parent_path());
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
             fs::create_directories(fs::path(memory).parent_path());
             fs::create_symlink(sandbox + "elsewhere", memory);
         }},
        {"a second name", [&] {
             write(good);
             fs::create_hard_link(memory, sandbox + "second");
         }},
        {"a folder", [&] { fs::create_directories(memory); }},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        fs::remove_all(sandbox + "state");
        fs::remove(sandbox + "second");
        fs::remove(sandbox + "elsewhere");
        row.lay();
        EXPECT_EQ(VersionInstalledBefore(sandbox + "A/"), 0);
        if (fs::is_directory(memory)) {
            EXPECT_FALSE(RememberInstalledVersion(sandbox + "B/", 2)) << "a folder is not replaced";
            continue;
        }
        EXPECT_TRUE(RememberInstalledVersion(sandbox + "B/", 2));
        EXPECT_EQ(Memory(), MemoryText({{sandbox + "B/", "2"}}));
        EXPECT_FALSE(fs::is_symlink(memory));
    }
}

// With no state folder (no home), nothing is remembered and nothing is written.
TEST_F(InstalledVersionsTest, NoStateFolder) {
    state.reset();
    const EnvironmentVariable noState("XDG_STATE_HOME", "relative/state");
    const EnvironmentVariable noHome("HOME", sandbox + "missing");
    EXPECT_FALSE(RememberInstalledVersion(sandbox + "A/", 3));
    EXPECT_EQ(VersionInstalledBefore(sandbox + "A/"), 0);
}

}  // namespace
