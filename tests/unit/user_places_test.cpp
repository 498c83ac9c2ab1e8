// Where the installer keeps the user's files on each system, decided from the environment:
// the one table in the tests that spells the state folder, the run log and the files in the
// state folder, for macOS and Linux alike, whichever system runs it.
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>

#include "core/locks.h"
#include "core/settings.h"
#include "environment_variable.h"
#include "platform/places.h"
#include "platform/system/user_places.h"

namespace {

constexpr OperatingSystem Linux = OperatingSystem::Linux;
constexpr OperatingSystem MacOS = OperatingSystem::MacOS;

// The home folder: an absolute $HOME, else the account's absolute folder, else none.
TEST(HomeFolderFrom, AbsoluteHomeFirstThenTheAccountsFolder) {
    const struct {
        const char* name;
        const char* home;
        const char* account;
        const char* chosen;
    } cases[] = {
        {"HOME absolute", "/home/player", "/home/account", "/home/player"},
        {"HOME absolute, no account", "/home/player", nullptr, "/home/player"},
        {"HOME unset", nullptr, "/home/account", "/home/account"},
        {"HOME empty", "", "/home/account", "/home/account"},
        {"HOME relative", "home/player", "/home/account", "/home/account"},
        {"HOME \"~\"", "~", "/home/account", "/home/account"},
        {"HOME unset, no account", nullptr, nullptr, ""},
        {"HOME relative, account relative", "home/player", "account", ""},
        {"HOME unset, account empty", nullptr, "", ""},
    };
    for (const auto& row : cases) EXPECT_EQ(HomeFolderFrom(row.home, row.account), row.chosen) << row.name;
}

// The state folder, the run log and the files of the state folder on each system, for the
// home folder found (empty: none) and $XDG_STATE_HOME (nullptr: unset).
TEST(UserPlaces, EachSystemsLayoutFromTheEnvironment) {
    const struct {
        const char* name;
        OperatingSystem system;
        const char* home;
        const char* xdgStateHome;
        const char* stateFolder;
        const char* runLog;
    } cases[] = {
        {"Linux, XDG_STATE_HOME unset", Linux, "/home/p", nullptr, "/home/p/.local/state/talven/",
         "/home/p/.local/state/talven/installer.log"},
        {"Linux, XDG_STATE_HOME absolute", Linux, "/home/p", "/var/state", "/var/state/talven/",
         "/var/state/talven/installer.log"},
        {"Linux, XDG_STATE_HOME absolute, no home", Linux, "", "/var/state", "/var/state/talven/",
         "/var/state/talven/installer.log"},
        {"Linux, XDG_STATE_HOME relative", Linux, "/home/p", "state", "/home/p/.local/state/talven/",
         "/home/p/.local/state/talven/installer.log"},
        {"Linux, XDG_STATE_HOME empty", Linux, "/home/p", "", "/home/p/.local/state/talven/",
         "/home/p/.local/state/talven/installer.log"},
        {"Linux, XDG_STATE_HOME relative, no home", Linux, "", "state", "", ""},
        {"Linux, nothing", Linux, "", nullptr, "", ""},
        {"Linux, home with a space", Linux, "/home/a b", nullptr, "/home/a b/.local/state/talven/",
         "/home/a b/.local/state/talven/installer.log"},
        {"macOS, XDG_STATE_HOME unset", MacOS, "/Users/p", nullptr, "/Users/p/Library/Application Support/TALVEN/",
         "/Users/p/Library/Logs/TALVEN/Installer.log"},
        {"macOS, XDG_STATE_HOME absolute, ignored", MacOS, "/Users/p", "/var/state",
         "/Users/p/Library/Application Support/TALVEN/", "/Users/p/Library/Logs/TALVEN/Installer.log"},
        {"macOS, XDG_STATE_HOME relative, ignored", MacOS, "/Users/p", "state",
         "/Users/p/Library/Application Support/TALVEN/", "/Users/p/Library/Logs/TALVEN/Installer.log"},
        {"macOS, no home", MacOS, "", nullptr, "", ""},
        {"macOS, no home, XDG_STATE_HOME absolute", MacOS, "", "/var/state", "", ""},
    };
    for (const auto& row : cases) {
        const std::string folder = StateFolderFor(row.system, row.home, row.xdgStateHome);
        EXPECT_EQ(folder, row.stateFolder) << row.name;
        EXPECT_EQ(RunLogPathFor(row.system, row.home, row.xdgStateHome), row.runLog) << row.name;
        const std::string in = row.stateFolder;
        const auto expected = [&](const char* name) { return in.empty() ? in : in + name; };
        EXPECT_EQ(StateFilePath(folder, UserLockName), expected("installer.lock")) << row.name;
        EXPECT_EQ(StateFilePath(folder, InstallationNoteName), expected("installation")) << row.name;
        EXPECT_EQ(StateFilePath(folder, InstalledVersionsName), expected("installed-versions")) << row.name;
    }
}

// Each user's lock of an install folder lies in it, named for the user.
TEST(InstallFolderLockPathFor, OneLockPerUserInTheFolder) {
    EXPECT_EQ(InstallFolderLockPathFor("/Applications/", 501), "/Applications/.TalvenInstaller-501.lock");
    EXPECT_EQ(InstallFolderLockPathFor("/srv/games/", 0), "/srv/games/.TalvenInstaller-0.lock");
    EXPECT_EQ(InstallFolderLockPath("/Applications/"), InstallFolderLockPathFor("/Applications/", geteuid()));
}

// The build's own system is one of the two the table holds, and its routines are the table's.
TEST(UserPlaces, TheProgramsRoutinesAreTheTablesForThisSystem) {
    char pattern[] = "/tmp/talven-places-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    const std::string home = pattern;
    const EnvironmentVariable homeVariable("HOME", home);
    for (const char* state : {static_cast<const char*>(nullptr), "relative", "/var/state"}) {
        const EnvironmentVariable stateVariable("XDG_STATE_HOME",
                                                state != nullptr ? std::optional<std::string>(state) : std::nullopt);
        EXPECT_EQ(StateFolder(), StateFolderFor(ThisSystem(), home, state)) << (state ? state : "unset");
        EXPECT_EQ(RunLogPath(), RunLogPathFor(ThisSystem(), home, state)) << (state ? state : "unset");
    }
#ifdef __APPLE__
    EXPECT_EQ(ThisSystem(), OperatingSystem::MacOS);
#else
    EXPECT_EQ(ThisSystem(), OperatingSystem::Linux);
#endif
    rmdir(home.c_str());
}

}  // namespace
