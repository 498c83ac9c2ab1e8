// The code-signature check of a new launcher on macOS, against bundles signed here with
// the system's codesign. No certificate of Apple's is at hand on a test machine: an ad-hoc
// or linker-signed installed launcher names no signer to follow, and bundles held to the
// test launcher's identifier stand in for a team's requirement, to show what is accepted
// and what is refused.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/bundle_signature.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;

constexpr char SomeTeam[] = "ABCDE12345";  // a well-formed team ID no certificate here names
constexpr char TestLauncher[] = "net.talven.launcher.test";  // the test bundles' identifier

// Lays out a launcher bundle at path whose program is a real one of this build (signed by
// the linker alone), and whose resource holds version.
void MakeBundle(const std::string& path, const std::string& version) {
    WriteFile(path + "/Contents/Info.plist",
              "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
              "<!DOCTYPE plist PUBLIC \"-//Apple//DTD PLIST 1.0//EN\" "
              "\"http://www.apple.com/DTDs/PropertyList-1.0.dtd\">\n"
              "<plist version=\"1.0\"><dict>\n"
              "<key>CFBundleExecutable</key><string>TalvenLauncher</string>\n"
              "<key>CFBundleIdentifier</key><string>net.talven.launcher.test</string>\n"
              "<key>CFBundlePackageType</key><string>APPL</string>\n"
              "</dict></plist>\n");
    WriteFile(path + "/Contents/Resources/version.txt", version);
    MakeFolder(path + "/Contents/MacOS");
    fs::copy_file(FAKE_PROGRAM, path + "/Contents/MacOS/TalvenLauncher");
}

// Copies the bundle at from, signature and all, to to.
void CopyBundle(const std::string& from, const std::string& to) {
    MakeFolder(fs::path(to).parent_path().string());
    fs::copy(from, to, fs::copy_options::recursive);
}

// Signs the bundle at path ad hoc; whether codesign did.
bool SignAdHoc(const std::string& path) {
    return std::system(("codesign --force --sign - '" + path + "'").c_str()) == 0;
}

// Lays out a bundle at path whose program carries no signature at all, not even the linker's.
void MakeUnsignedBundle(const std::string& path, const std::string& version) {
    MakeBundle(path, version);
    ASSERT_EQ(std::system(("codesign --remove-signature '" + path + "/Contents/MacOS/TalvenLauncher'").c_str()), 0);
}

// Lays out a bundle at path and signs it ad hoc.
void MakeSignedBundle(const std::string& path, const std::string& version) {
    MakeBundle(path, version);
    ASSERT_TRUE(SignAdHoc(path));
}

using Prepare = std::function<void(const std::string& staged, const std::string& installed)>;

struct Case {
    const char* name;
    Prepare prepare;
    std::string teamId;
    BundleSignature expected;
};

TEST(BundleSignatureTest, NewLauncherIsHeldToTheTeamOrToATeamSignedInstalledOne) {
    const std::vector<Case> cases = {
        {"unsigned, nothing installed, no team ID",
         [](const std::string& staged, const std::string&) { MakeUnsignedBundle(staged, "new\n"); }, "",
         BundleSignature::NoRequirement},
        {"unsigned, nothing installed, a team ID",
         [](const std::string& staged, const std::string&) { MakeUnsignedBundle(staged, "new\n"); }, SomeTeam,
         BundleSignature::Refused},
        {"signed by the linker alone, a team ID",
         [](const std::string& staged, const std::string&) { MakeBundle(staged, "new\n"); }, SomeTeam,
         BundleSignature::Refused},
        {"signed ad hoc, not through Apple for the team",
         [](const std::string& staged, const std::string&) { MakeSignedBundle(staged, "new\n"); }, SomeTeam,
         BundleSignature::Refused},
        {"a team ID that is not one",
         [](const std::string& staged, const std::string&) { MakeSignedBundle(staged, "new\n"); }, "ABCDE\"1234",
         BundleSignature::Refused},
        {"the installed launcher unsigned: no signer to follow",
         [](const std::string& staged, const std::string& installed) {
             MakeUnsignedBundle(installed, "old\n");
             MakeSignedBundle(staged, "new\n");
         },
         "", BundleSignature::NoRequirement},
        {"the installed launcher signed by the linker alone: no signer to follow",
         [](const std::string& staged, const std::string& installed) {
             MakeBundle(installed, "old\n");
             MakeBundle(staged, "new\n");
         },
         "", BundleSignature::NoRequirement},
        {"the installed launcher signed ad hoc: its own code hash is no signer to follow",
         [](const std::string& staged, const std::string& installed) {
             MakeSignedBundle(installed, "old\n");
             MakeSignedBundle(staged, "new\n");
         },
         "", BundleSignature::NoRequirement},
        {"an ad-hoc installed launcher with a team ID compiled in: the team holds",
         [](const std::string& staged, const std::string& installed) {
             MakeSignedBundle(installed, "old\n");
             CopyBundle(installed, staged);
         },
         SomeTeam, BundleSignature::Refused},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        Sandbox sandbox;
        const std::string staged = sandbox.Path("staging/TalvenLauncher.app");
        const std::string installed = sandbox.Path("Applications/TalvenLauncher.app");
        row.prepare(staged, installed);
        std::string detail;
        EXPECT_EQ(CheckBundleSignature(staged, installed, row.teamId, TestLauncher, &detail), row.expected) << detail;
        EXPECT_FALSE(detail.empty());
    }
}

// The check itself, with a requirement that code signed here can meet: the test
// launcher's identifier.
TEST(BundleSignatureTest, ABundleMeetsARequirementOnlyAsSignedAndUnchanged) {
    struct MeetsCase {
        const char* name;
        Prepare prepare;
        std::string requirement;
        BundleSignature expected;
    };
    const std::string requirement = std::string("identifier \"") + TestLauncher + "\"";
    const std::vector<MeetsCase> cases = {
        {"signed with the identifier", [](const std::string& staged, const std::string&) { MakeSignedBundle(staged, "new\n"); },
         requirement, BundleSignature::Accepted},
        {"changed after signing",
         [](const std::string& staged, const std::string&) {
             MakeSignedBundle(staged, "new\n");
             WriteFile(staged + "/Contents/Resources/version.txt", "changed\n");
         },
         requirement, BundleSignature::Refused},
        {"a file added after signing",
         [](const std::string& staged, const std::string&) {
             MakeSignedBundle(staged, "new\n");
             WriteFile(staged + "/Contents/Resources/extra.txt", "added\n");
         },
         requirement, BundleSignature::Refused},
        {"signed with the identifier, held to another",
         [](const std::string& staged, const std::string&) { MakeSignedBundle(staged, "new\n"); },
         "identifier \"net.talven.launcher\"", BundleSignature::Refused},
        {"unsigned", [](const std::string& staged, const std::string&) { MakeUnsignedBundle(staged, "new\n"); },
         requirement, BundleSignature::Refused},
        {"a requirement that cannot be read",
         [](const std::string& staged, const std::string&) { MakeSignedBundle(staged, "new\n"); }, "identifier \"",
         BundleSignature::Refused},
    };
    for (const MeetsCase& row : cases) {
        SCOPED_TRACE(row.name);
        Sandbox sandbox;
        const std::string staged = sandbox.Path("staging/TalvenLauncher.app");
        row.prepare(staged, "");
        std::string detail;
        EXPECT_EQ(CheckBundleMeets(staged, row.requirement, &detail), row.expected) << detail;
    }
}

}  // namespace
