// Staging folders and their recovery on real folders in a sandbox: only a folder that
// carries our mark is ever taken for ours, one whose mark another open file has locked is
// left to it, each is opened once and removed through that descriptor; a removal opens up
// the folders an archive closed and carries on past what it cannot remove.
#include "install/staging.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/folder_removal.h"
#include "core/installed_versions.h"
#include "core/locks.h"
#include "install/installation_note.h"
#include "core/run_log.h"
#include "core/settings.h"
#include "environment_variable.h"
#include "platform/places.h"
#include "platform/system/user_places.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;

// Exercises the staging code on real folders and judges it by what is left on disk. Most entries
// start as real output of MakeStagingFolder, which MakeMarkedFolder renames to the name a row
// wants and which the row may then spoil in one respect. Tree turns a folder into a map, so a
// recovery is checked by comparing the map taken before with the one taken after. The removal test
// hands its files to an unprivileged user and runs the removal as that user, because permission
// bits do not stop root.
constexpr char Prefix[] = ".TalvenLauncher.app.staging-";

// Recovery reads the installation note and may raise the version memory: in a state
// folder of the test's own, never the real user's.
class PrivateStateHome : public ::testing::Environment {
public:
    void SetUp() override { setenv("XDG_STATE_HOME", sandbox.Path("state").c_str(), 1); }
    void TearDown() override { unsetenv("XDG_STATE_HOME"); }

private:
    Sandbox sandbox;
};
[[maybe_unused]] ::testing::Environment* const stateHome = ::testing::AddGlobalTestEnvironment(new PrivateStateHome);

// The mode of what lies at path itself.
mode_t ModeAt(const std::string& path) {
    // lstat looks at a link itself instead of its target, and 07777 strips the file type while
    // keeping setuid, setgid and sticky. A path that cannot be examined gives 0, the same as a
    // real mode 0000, so Tree tests for existence before it asks.
    struct stat status;
    return lstat(path.c_str(), &status) == 0 ? status.st_mode & 07777 : 0;
}

// Names of everything under path, links not followed, with the content of files.
std::map<std::string, std::string> Tree(const std::string& path) {
    std::map<std::string, std::string> tree;
    // symlink_status makes a dangling link count as present; a check that followed the link would
    // report that nothing is there.
    if (!fs::exists(fs::symlink_status(path))) return tree;
    // The root's mode is stored under "."; entries below it are compared by kind and content, not
    // by mode.
    tree["."] = std::to_string(ModeAt(path));
    if (!fs::is_directory(fs::symlink_status(path))) return tree;
    // The default iterator does not descend through links to folders, and it throws on a folder it
    // may not read, so trees with closed folders cannot be passed here by a user whom modes stop.
    for (const auto& entry : fs::recursive_directory_iterator(path)) {
        const std::string name = fs::relative(entry.path(), path).string();
        tree[name] = fs::is_symlink(entry.symlink_status()) ? "link " + fs::read_symlink(entry.path()).string()
                     : fs::is_regular_file(entry.symlink_status()) ? ReadFile(entry.path().string())
                                                                   : "folder";
    }
    return tree;
}

// A staging folder as MakeStagingFolder leaves it, under another name, its mark unlocked
// (as after the end of the run that made it).
void MakeMarkedFolder(const std::string& installFolder, const std::string& name) {
    int markLock = -1;
    const std::string made = MakeStagingFolder(installFolder, &markLock);
    ASSERT_FALSE(made.empty());
    close(markLock);
    fs::rename(made, installFolder + name);
}

// The mark of a staging folder opened anew and locked, as an unpacker that outlived its
// run holds it; -1 when it cannot be.
int LockMarkAnew(const std::string& staging) {
    const int mark = open((staging + "/mark").c_str(), O_RDONLY | O_CLOEXEC);
    if (mark >= 0 && !LockOpenFile(mark)) {
        close(mark);
        return -1;
    }
    return mark;
}

TEST(MakeStagingFolder, IsPrivateMarkedLockedAndRecognised) {
    Sandbox sandbox;
    const std::string installFolder = sandbox.Path("Apps") + "/";
    MakeFolder(installFolder);
    const mode_t savedMask = umask(0027);  // mkdtemp's mode would lose nothing; the mark must not either
    int markLock = -1;
    const std::string staging = MakeStagingFolder(installFolder, &markLock);
    umask(savedMask);
    ASSERT_FALSE(staging.empty());
    const std::string name = fs::path(staging).filename().string();
    EXPECT_TRUE(name.starts_with(Prefix)) << name;
    EXPECT_EQ(name.size(), std::string(Prefix).size() + 6) << name;
    EXPECT_EQ(ModeAt(staging), 0700u);
    EXPECT_TRUE(fs::is_directory(staging + "/unpacked"));
    EXPECT_EQ(ModeAt(staging + "/mark") & 022, 0u);
    ASSERT_GE(markLock, 0);
    EXPECT_EQ(fcntl(markLock, F_GETFD) & FD_CLOEXEC, FD_CLOEXEC);

    // While the mark is locked (by the installation, or an unpacker handed the lock) no
    // recovery touches the folder; once it is free, recovery takes it.
    EXPECT_FALSE(RecoverInterruptedInstallation(installFolder));
    EXPECT_TRUE(fs::is_directory(staging + "/unpacked"));
    close(markLock);
    EXPECT_TRUE(RecoverInterruptedInstallation(installFolder));
    EXPECT_FALSE(fs::exists(staging));
    EXPECT_TRUE(fs::is_directory(installFolder)) << "the install folder itself stays";
}

// One entry to place beside an installed bundle. prepare receives the full path, install folder
// and entryName joined, and must create the entry there itself.
struct RecoveryCase {
    const char* name;
    std::string entryName;                                     // in the install folder
    std::function<void(const std::string& path)> prepare;      // makes the entry at path
    bool recovered;                                            // taken for ours and removed
};

TEST(RecoverInterruptedInstallation, TouchesOnlyWhatIsOurs) {
    const auto marked = [](const std::string& path) {
        MakeMarkedFolder(fs::path(path).parent_path().string() + "/", fs::path(path).filename().string());
        WriteFile(path + "/unpacked/TalvenLauncher.app/Contents/Info.plist", "half unpacked");
    };
    const std::string stagingOf = std::string(Prefix);
    const std::vector<RecoveryCase> cases = {
        {"marked", stagingOf + "a1B2c3", marked, true},
        {"marked, only the mark", stagingOf + "Zz09aa",
         [](const std::string& path) {
             MakeMarkedFolder(fs::path(path).parent_path().string() + "/", fs::path(path).filename().string());
             fs::remove(path + "/unpacked");
         },
         true},
        // No release ever made a staging folder without the mark: a folder of that form
        // is the player's, whatever it holds.
        {"unmarked, mode 0700, holding unpacked", stagingOf + "q9W8e7",
         [](const std::string& path) {
             WriteFile(path + "/unpacked/TalvenLauncher.app/Contents/Info.plist", "the player's");
             chmod(path.c_str(), 0700);
         },
         false},
        {"the player's backup, mode 0700, holding only the launcher", stagingOf + "backup",
         [](const std::string& path) {
             WriteFile(path + "/TalvenLauncher.app/Contents/Info.plist", "the player's");
             chmod(path.c_str(), 0700);
         },
         false},
        {"unmarked, mode 0700, empty", stagingOf + "e0E0e0",
         [](const std::string& path) {
             MakeFolder(path);
             chmod(path.c_str(), 0700);
         },
         false},
        {"the player's backup, mode 0755", stagingOf + "backup",
         [](const std::string& path) {
             WriteFile(path + "/TalvenLauncher.app/Contents/Info.plist", "the player's");
             chmod(path.c_str(), 0755);
         },
         false},
        {"marked, seven characters", stagingOf + "a1B2c3d", marked, false},
        {"marked, five characters", stagingOf + "a1B2c", marked, false},
        {"marked, a hyphen in the suffix", stagingOf + "a1-2c3", marked, false},
        {"marked, an underscore in the suffix", stagingOf + "a1_2c3", marked, false},
        {"marked, six bytes that are no ASCII letters", stagingOf + "\xC3\xA9\xC3\xA9z9", marked, false},
        {"marked, mode 0755", stagingOf + "m0d3aa",
         [marked](const std::string& path) {
             marked(path);
             chmod(path.c_str(), 0755);
         },
         false},
        {"a mark with other text", stagingOf + "t3xt00",
         [marked](const std::string& path) {
             marked(path);
             WriteFile(path + "/mark", "something else\n", 0600);
         },
         false},
        {"a mark others may write", stagingOf + "w0r1d2",
         [marked](const std::string& path) {
             marked(path);
             chmod((path + "/mark").c_str(), 0666);
         },
         false},
        {"a mark with a second name", stagingOf + "h4rd11",
         [marked](const std::string& path) {
             marked(path);
             fs::create_hard_link(path + "/mark", path + "/../second-name");
         },
         false},
        {"a mark that is a link to a mark", stagingOf + "l1nk00",
         [marked](const std::string& path) {
             marked(path);
             const std::string real = path + "/../real-mark";
             fs::rename(path + "/mark", real);
             fs::create_symlink(real, path + "/mark");
         },
         false},
        {"a link to a marked folder", stagingOf + "l1nk11",
         [marked](const std::string& path) {
             const std::string target = fs::path(path).parent_path().parent_path().string() + "/" + Prefix + "t4rg3t";
             marked(target);
             fs::create_symlink(target, path);
         },
         false},
        {"a file", stagingOf + "f1l3aa", [](const std::string& path) { WriteFile(path, "a file", 0600); }, false},
    };
    for (const RecoveryCase& row : cases) {
        Sandbox sandbox;
        const std::string installFolder = sandbox.Path("Apps") + "/";
        MakeFolder(installFolder);
        const std::string path = installFolder + row.entryName;
        row.prepare(path);
        WriteFile(installFolder + "TalvenLauncher.app/Contents/Info.plist", "installed");
        const std::map<std::string, std::string> before = Tree(sandbox.Path(""));
        EXPECT_EQ(RecoverInterruptedInstallation(installFolder), true) << "row: " << row.name;
        if (row.recovered) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(path))) << "row: " << row.name;
            std::map<std::string, std::string> expected = before;
            std::erase_if(expected, [&](const auto& entry) { return entry.first.starts_with("Apps/" + row.entryName); });
            EXPECT_EQ(Tree(sandbox.Path("")), expected) << "row: " << row.name << ": only the staging folder went";
        } else {
            EXPECT_EQ(Tree(sandbox.Path("")), before) << "row: " << row.name << ": nothing was touched";
        }
    }
}

// A staging folder whose mark another open file has locked (an unpacker that outlived its
// run, still writing there) is left whole, the old bundle it may hold aside included,
// and said to be left; once the lock is gone, the next recovery takes it.
TEST(RecoverInterruptedInstallation, LeavesAFolderWhoseMarkIsLocked) {
    Sandbox sandbox;
    const std::string installFolder = sandbox.Path("Apps") + "/";
    MakeFolder(installFolder);
    const std::string staging = installFolder + Prefix + "l0ck3d";
    MakeMarkedFolder(installFolder, fs::path(staging).filename().string());
    WriteFile(staging + "/unpacked/TalvenLauncher.app/Contents/Info.plist", "being written");
    WriteFile(staging + "/TalvenLauncher.app/Contents/Info.plist", "old");
    const std::string log = sandbox.Path("log/run.log");
    OpenRunLog(log);
    const int held = LockMarkAnew(staging);
    ASSERT_GE(held, 0);
    const std::map<std::string, std::string> before = Tree(sandbox.Path("Apps"));
    EXPECT_FALSE(RecoverInterruptedInstallation(installFolder));
    EXPECT_EQ(Tree(sandbox.Path("Apps")), before);
    EXPECT_NE(ReadFile(log).find("recovery left \"" + staging + "\" alone, its mark is locked"), std::string::npos)
        << ReadFile(log);
    close(held);
    EXPECT_TRUE(RecoverInterruptedInstallation(installFolder));
    EXPECT_EQ(ReadFile(installFolder + "TalvenLauncher.app/Contents/Info.plist"), "old");
    EXPECT_FALSE(fs::exists(staging));
    OpenRunLog("");
}

// With no bundle in place, the old one a staging folder of ours holds aside goes back; an
// unmarked folder's is never moved into place.
TEST(RecoverInterruptedInstallation, PutsTheOldBundleBack) {
    for (const bool withMark : {true, false}) {
        Sandbox sandbox;
        const std::string installFolder = sandbox.Path("Apps") + "/";
        MakeFolder(installFolder);
        const std::string staging = installFolder + Prefix + "a5id3x";
        if (withMark) {
            MakeMarkedFolder(installFolder, fs::path(staging).filename().string());
        } else {
            MakeFolder(staging + "/unpacked");
            chmod(staging.c_str(), 0700);
        }
        WriteFile(staging + "/TalvenLauncher.app/Contents/Info.plist", "old");
        RecoverInterruptedInstallation(installFolder);
        EXPECT_EQ(fs::exists(installFolder + "TalvenLauncher.app"), withMark) << "mark: " << withMark;
        EXPECT_EQ(ReadFile((withMark ? installFolder : staging + "/") + "TalvenLauncher.app/Contents/Info.plist"), "old")
            << "mark: " << withMark;
        EXPECT_EQ(fs::exists(staging), !withMark) << "mark: " << withMark;
    }
}

// The names of the entries beside the launcher with their random part as "*".
std::map<std::string, std::string> WithKeptNamesPlain(const std::map<std::string, std::string>& tree) {
    std::map<std::string, std::string> plain;
    for (const auto& [name, content] : tree) {
        const size_t kept = name.find(".kept-");
        plain[kept == std::string::npos ? name : name.substr(0, kept + 6) + "*" + name.substr(kept + 12)] = content;
    }
    return plain;
}

struct NotedRecoveryCase {
    const char* name;
    // What a run ended at some step of the swap left, each entry where ("place": the
    // launcher's name; "aside": the staging folder's; "unpacked": the unpacked folder's)
    // and what (a bundle whose Info.plist holds the text; "no bundle": a folder of the
    // player's files; "touched": an empty file).
    std::vector<std::pair<std::string, std::string>> entries;
    std::string noted;  // the entry the note names as the staged bundle; "": an older build's note
    std::map<std::string, std::string> expected;  // the install folder's tree afterwards, kept names plain
    double remembered;                             // the version memory afterwards
};

// A bundle folder at path whose Info.plist holds text.
void MakeBundle(const std::string& path, const std::string& text) {
    WriteFile(path + "/Contents/Info.plist", text);
}

// Recovery removes the old bundle only when the launcher's place holds the new bundle the
// note names, and then remembers the note's version; otherwise the old bundle goes back
// and what sat in its place is moved beside the launcher under a kept name, never deleted.
TEST(RecoverInterruptedInstallation, RemovesTheOldBundleOnlyWithTheNotedBundleInPlace) {
    const auto bundle = [](const std::string& prefix, const std::string& text) {
        return std::map<std::string, std::string>{
            {prefix, "folder"}, {prefix + "/Contents", "folder"}, {prefix + "/Contents/Info.plist", text}};
    };
    const auto with = [](std::map<std::string, std::string> tree, const std::map<std::string, std::string>& more) {
        tree.insert(more.begin(), more.end());
        return tree;
    };
    const std::string kept = "TalvenLauncher.app.kept-*";
    const std::map<std::string, std::string> oldInPlace = bundle("TalvenLauncher.app", "old");
    const std::map<std::string, std::string> newInPlace = bundle("TalvenLauncher.app", "new");
    const std::vector<NotedRecoveryCase> cases = {
        {"two renames done, the noted bundle in place", {{"place", "new"}, {"aside", "old"}}, "place", newInPlace, 3},
        {"exchanged, the noted bundle in place", {{"place", "new"}, {"unpacked", "old"}}, "place", newInPlace, 3},
        {"exchanged, the noted bundle in place, a folder that is no bundle came out",
         {{"place", "new"}, {"unpacked", "no bundle"}}, "place",
         with(newInPlace, {{kept, "folder"}, {kept + "/notes.txt", "the player's"}}), 3},
        {"ended between the two renames, the place empty", {{"unpacked", "new"}, {"aside", "old"}}, "unpacked",
         oldInPlace, 1},
        {"ended between the two renames, a file touched in the place",
         {{"unpacked", "new"}, {"aside", "old"}, {"place", "touched"}}, "unpacked", with(oldInPlace, {{kept, ""}}), 1},
        {"the old bundle aside, another bundle in place, an older build's note", {{"aside", "old"}, {"place", "someone's"}},
         "", with(oldInPlace, bundle(kept, "someone's")), 1},
        {"staged, never swapped in", {{"unpacked", "new"}, {"place", "old"}}, "unpacked", oldInPlace, 1},
    };
    for (const NotedRecoveryCase& row : cases) {
        SCOPED_TRACE(row.name);
        Sandbox sandbox;
        const EnvironmentVariable home("HOME", sandbox.Path("home"));
        const EnvironmentVariable stateHome("XDG_STATE_HOME", sandbox.Path("state"));
        const std::string installFolder = sandbox.Path("Apps") + "/";
        MakeFolder(installFolder);
        ASSERT_TRUE(RememberInstalledVersion(installFolder, "1"));
        const std::string staging = installFolder + Prefix + "n0t3d1";
        MakeMarkedFolder(installFolder, fs::path(staging).filename().string());
        const std::map<std::string, std::string> places = {{"place", installFolder + "TalvenLauncher.app"},
                                                           {"aside", staging + "/TalvenLauncher.app"},
                                                           {"unpacked", staging + "/unpacked/TalvenLauncher.app"}};
        for (const auto& [where, what] : row.entries) {
            const std::string& path = places.at(where);
            if (what == "no bundle") {
                WriteFile(path + "/notes.txt", "the player's");
            } else if (what == "touched") {
                WriteFile(path, "");
            } else {
                MakeBundle(path, what);
            }
        }
        struct stat noted;
        if (!row.noted.empty()) {
            ASSERT_EQ(lstat(places.at(row.noted).c_str(), &noted), 0);
            ASSERT_TRUE(NoteSwapInProgress(installFolder, 3,
                                           {static_cast<uint64_t>(noted.st_dev), static_cast<uint64_t>(noted.st_ino)}));
        } else {
            WriteFile(StateFilePath(StateFolder(), InstallationNoteName), installFolder + "\n", 0600);
            chmod(StateFolder().c_str(), 0700);
        }
        EXPECT_TRUE(RecoverInterruptedInstallation(installFolder));
        std::map<std::string, std::string> expected = row.expected;
        expected["."] = std::to_string(ModeAt(installFolder));
        EXPECT_EQ(WithKeptNamesPlain(Tree(installFolder)), expected);
        EXPECT_EQ(VersionInstalledBefore(installFolder), row.remembered);
    }
}

// The install folder, made, with a fresh staging folder in it (MakeStagingFolder, its
// mark locked in *markLock); the staging folder's path, empty when it cannot be made.
std::string MakeInstallAndStagingFolders(const std::string& installFolder, int* markLock) {
    MakeFolder(installFolder);
    return MakeStagingFolder(installFolder, markLock);
}

struct SwapCase {
    const char* name;
    std::function<void(const std::string& place)> place;  // what lies at the launcher's name
    std::map<std::string, std::string> cameOut;  // what the unpacked folder holds afterwards, for removal
    std::map<std::string, std::string> kept;     // what lies beside the launcher under a kept name
};

// What comes out of the launcher's place in the swap stays for removal only when it is the
// bundle that was there; anything else goes beside the launcher, and the new one is in.
TEST(SwapInBundle, LeavesForRemovalNothingButTheOldBundle) {
    const std::map<std::string, std::string> oldBundle = {
        {".", "448"}, {"TalvenLauncher.app", "folder"}, {"TalvenLauncher.app/Contents", "folder"},
        {"TalvenLauncher.app/Contents/Info.plist", "old"}};
    const std::map<std::string, std::string> emptyUnpacked = {{".", "448"}};
    const std::vector<SwapCase> cases = {
        {"the old bundle", [](const std::string& place) { MakeBundle(place, "old"); }, oldBundle, {}},
        {"nothing", [](const std::string&) {}, emptyUnpacked, {}},
        {"a folder that is no bundle",
         [](const std::string& place) { WriteFile(place + "/saved.txt", "the player's"); }, emptyUnpacked,
         {{".", "493"}, {"saved.txt", "the player's"}}},
        {"a file", [](const std::string& place) { WriteFile(place, "a file", 0600); }, emptyUnpacked,
         {{".", "384"}}},
        {"a link to a bundle",
         [](const std::string& place) {
             MakeBundle(place + ".target", "linked");
             fs::create_symlink(place + ".target", place);
         },
         emptyUnpacked, {{".", "511"}}},
    };
    for (const SwapCase& row : cases) {
        SCOPED_TRACE(row.name);
        Sandbox sandbox;
        const std::string installFolder = sandbox.Path("Apps") + "/";
        int markLock = -1;
        const std::string staging = MakeInstallAndStagingFolders(installFolder, &markLock);
        ASSERT_FALSE(staging.empty());
        MakeBundle(staging + "/unpacked/TalvenLauncher.app", "new");
        const std::string place = installFolder + "TalvenLauncher.app";
        row.place(place);
        ASSERT_EQ(SwapInBundle(staging, installFolder), SwapOutcome::Swapped);
        EXPECT_EQ(ReadFile(place + "/Contents/Info.plist"), "new");
        EXPECT_EQ(Tree(staging + "/unpacked"), row.cameOut);
        std::vector<std::string> kept;
        for (const auto& entry : fs::directory_iterator(installFolder)) {
            if (entry.path().filename().string().starts_with("TalvenLauncher.app.kept-")) kept.push_back(entry.path());
        }
        ASSERT_EQ(kept.size(), row.kept.empty() ? 0u : 1u);
        if (!kept.empty()) {
            EXPECT_EQ(Tree(kept[0]), row.kept);
        }
        if (fs::exists(place + ".target")) {
            EXPECT_EQ(ReadFile(place + ".target/Contents/Info.plist"), "linked");
        }
        close(markLock);
    }
}

struct StagingRemovalCase {
    const char* name;
    // What happens to the staging folder at staging (its mark locked by markLock) before
    // its removal; moved is a free name beside it.
    std::function<void(const std::string& staging, const std::string& moved, int* markLock)> meanwhile;
    bool removed;
};

// The removal of the installation's own staging folder takes nothing but that folder: a
// folder renamed into its name meanwhile (the player's, a link, one whose mark is another
// one's lock) is left as it is.
TEST(RemoveStagingFolder, RemovesOnlyTheFolderItMade) {
    const std::vector<StagingRemovalCase> cases = {
        {"as made", [](const std::string&, const std::string&, int*) {}, true},
        {"its mark's lock closed first", [](const std::string&, const std::string&, int* markLock) {
             close(*markLock);
             *markLock = -1;
         },
         true},
        {"the player's folder renamed into its name",
         [](const std::string& staging, const std::string& moved, int*) {
             fs::rename(staging, moved);
             WriteFile(staging + "/TalvenLauncher.app/Contents/Info.plist", "the player's");
             chmod(staging.c_str(), 0700);
         },
         false},
        {"a link to it in its place",
         [](const std::string& staging, const std::string& moved, int*) {
             fs::rename(staging, moved);
             fs::create_symlink(moved, staging);
         },
         false},
        {"another staging folder of ours, in use, renamed into its name",
         [](const std::string& staging, const std::string& moved, int*) {
             fs::rename(staging, moved);
             MakeMarkedFolder(fs::path(staging).parent_path().string() + "/", fs::path(staging).filename().string());
             WriteFile(staging + "/unpacked/being-written", "in use");
             const int other = LockMarkAnew(staging);
             ASSERT_GE(other, 0);  // held until the process ends: its unpacker's
         },
         false},
    };
    for (const StagingRemovalCase& row : cases) {
        SCOPED_TRACE(row.name);
        Sandbox sandbox;
        const std::string installFolder = sandbox.Path("Apps") + "/";
        int markLock = -1;
        const std::string staging = MakeInstallAndStagingFolders(installFolder, &markLock);
        ASSERT_FALSE(staging.empty());
        WriteFile(staging + "/unpacked/TalvenLauncher.app/Contents/Info.plist", "staged");
        const std::string moved = installFolder + "moved";
        row.meanwhile(staging, moved, &markLock);
        const std::map<std::string, std::string> atName = Tree(staging);
        EXPECT_EQ(RemoveStagingFolder(staging, markLock), row.removed);
        if (row.removed) {
            EXPECT_FALSE(fs::exists(fs::symlink_status(staging)));
        } else {
            EXPECT_EQ(Tree(staging), atName) << "what holds the name was touched";
        }
        if (markLock >= 0) close(markLock);
    }
}

// Folders that an archive closed (mode 0000, 0500) are opened up and emptied; an entry
// that cannot go is logged and passed over, and the rest goes. Run as a user whom modes
// stop.
TEST(RemoveOpenedFolderTree, OpensUpOwnFoldersAndCarriesOnPastWhatStays) {
    Sandbox sandbox;
    const std::string tree = sandbox.Path("staging");
    WriteFile(tree + "/closed/a.txt", "a");
    WriteFile(tree + "/read-only/b.txt", "b");
    WriteFile(tree + "/read-only/deeper/c.txt", "c");
    WriteFile(tree + "/z-after/d.txt", "d");
    const std::string log = sandbox.Path("log/run.log");
    MakeFolder(sandbox.Path("log"));
    chmod(sandbox.Path("log").c_str(), 0700);  // as the program makes its log's folder
    GiveToUnprivilegedUser(sandbox.Path(""));
    chmod((tree + "/closed").c_str(), 0000);
    chmod((tree + "/read-only/deeper").c_str(), 0500);
    chmod((tree + "/read-only").c_str(), 0500);

    // A folder of another user inside, which the unprivileged user can neither open up nor
    // empty: only possible to set up as root.
    const bool foreign = geteuid() == 0;
    if (foreign) {
        WriteFile(tree + "/m-foreign/stays.txt", "stays");
        chmod((tree + "/m-foreign").c_str(), 0755);
    }
    const bool removed = RunUnprivileged([&] {
        OpenRunLog(log);
        return RemoveFolderTree(tree);
    });
    if (foreign) {
        EXPECT_FALSE(removed);
        EXPECT_EQ(ReadFile(tree + "/m-foreign/stays.txt"), "stays");
        EXPECT_EQ(Tree(tree).size(), 3u) << "the rest is gone: the tree, the foreign folder and its file remain";
        EXPECT_NE(ReadFile(log).find("removal: could not remove \"" + tree + "/m-foreign/stays.txt\""), std::string::npos)
            << ReadFile(log);
    } else {
        EXPECT_TRUE(removed);
        EXPECT_FALSE(fs::exists(tree));
    }
}

}  // namespace
