// The installation note as written and read back in a state folder of the test's own: the
// swap's note names the version and the staged bundle, an older build's note (the folder
// alone) is still read, and a note not wholly of either form names nothing.
#include "install/installation_note.h"

#include <sys/stat.h>

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "core/settings.h"
#include "core/text.h"
#include "environment_variable.h"
#include "platform/places.h"
#include "platform/system/user_places.h"
#include "sandbox.h"

namespace {

// Runs a table of note texts through ReadInstallationNote, each row in a fresh sandbox whose
// environment variables place the state folder. A row pairs the file's raw text with the folder,
// version and bundle identity expected from it. After the read, the same folder takes a note from
// NoteSwapInProgress, which is read back over whatever the row left there.
struct NoteCase {
    const char* name;
    std::string text;  // the note file's content
    // Empty when the note as a whole is rejected; a bad bundle field alone still leaves the
    // folder.
    std::string folder;
    // 0 when no version is to be taken from the note, even where its text says 1.6.
    double version;
    std::optional<FileIdentity> bundle;
};

TEST(ReadInstallationNote, ReadsTheSwapsNoteAndAnOlderBuildsNote) {
    const std::string tag = "TALVEN installation note 2\n";
    const auto fields = [](const std::string& folder, const std::string& version, const std::string& bundle) {
        return LengthPrefixedField("folder", folder) + LengthPrefixedField("version", version) +
               LengthPrefixedField("bundle", bundle);
    };
    // A bundle field is device:inode in decimal, so "2049:131" gives {2049, 131}. With "2049:x"
    // the folder survives, but version and bundle are both dropped.
    const std::vector<NoteCase> cases = {
        {"the swap's note", tag + fields("/Apps/", "1.6", "2049:131"), "/Apps/", 1.6, FileIdentity{2049, 131}},
        {"the note before the swap", tag + fields("/Apps/", "0", ""), "/Apps/", 0, std::nullopt},
        {"an older build's note", "/Apps/\n", "/Apps/", 0, std::nullopt},
        {"a bundle field that is no identity", tag + fields("/Apps/", "1.6", "2049:x"), "/Apps/", 0, std::nullopt},
        {"a bundle field with a sign", tag + fields("/Apps/", "1.6", "-1:131"), "/Apps/", 0, std::nullopt},
        {"a field missing", tag + LengthPrefixedField("folder", "/Apps/"), "", 0, std::nullopt},
        {"more after the fields", tag + fields("/Apps/", "1.6", "2049:131") + "x", "", 0, std::nullopt},
        {"a relative folder", tag + fields("Apps/", "1.6", "2049:131"), "", 0, std::nullopt},
        {"an older build's note without its line feed", "/Apps/", "", 0, std::nullopt},
    };
    for (const NoteCase& row : cases) {
        SCOPED_TRACE(row.name);
        Sandbox sandbox;
        const EnvironmentVariable home("HOME", sandbox.Path("home"));
        const EnvironmentVariable stateHome("XDG_STATE_HOME", sandbox.Path("state"));
        // Asked for only after both variables are set, so the path falls inside this row's
        // sandbox.
        const std::string stateFolder = StateFolder();
        WriteFile(StateFilePath(stateFolder, InstallationNoteName), row.text, 0600);
        chmod(stateFolder.c_str(), 0700);
        const InstallationNote note = ReadInstallationNote();
        EXPECT_EQ(note.installFolder, row.folder);
        EXPECT_EQ(note.version, row.version);
        EXPECT_EQ(note.stagedBundle.has_value(), row.bundle.has_value());
        // A failed EXPECT does not stop the test, so both optionals are checked before being
        // dereferenced.
        if (note.stagedBundle && row.bundle) {
            EXPECT_EQ(note.stagedBundle->device, row.bundle->device);
            EXPECT_EQ(note.stagedBundle->inode, row.bundle->inode);
        }
        // What the swap writes reads back as written.
        ASSERT_TRUE(NoteSwapInProgress("/Other/", 2.5, {7, 9}));
        // "/Other/" and 2.5 occur in no row, so a leftover of the row's note cannot pass for the
        // new one.
        const InstallationNote written = ReadInstallationNote();
        EXPECT_EQ(written.installFolder, "/Other/");
        EXPECT_EQ(written.version, 2.5);
        ASSERT_TRUE(written.stagedBundle.has_value());
        EXPECT_EQ(written.stagedBundle->inode, 9u);
    }
}

}  // namespace
