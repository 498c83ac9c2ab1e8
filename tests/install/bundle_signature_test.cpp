// The code-signature check of a new launcher on macOS, against bundles signed here with
// the system's codesign. No certificate of Apple's is at hand on a test machine: ad hoc
// signatures stand in, whose designated requirement names their own code hash, so that
// only the very build installed meets an installed one's requirement.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "platform/system.h"
#include "sandbox.h"

namespace {

namespace fs = std::filesystem;

constexpr char SomeTeam[] = "ABCDE12345";  // a well-formed team ID no certificate here names

// Lays out a launcher bundle at path whose program is a real one of this build, and whose
// resource holds version.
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

TEST(BundleSignatureTest, NewLauncherIsHeldToTheInstalledOnesRequirementOrTheTeam) {
    struct Case {
        const char* name;
        std::function<void(const std::string& staged, const std::string& installed)> prepare;
        std::string teamId;
        BundleSignature expected;
    };
    const auto signedBundle = [](const std::string& path, const std::string& version) {
        MakeBundle(path, version);
        ASSERT_TRUE(SignAdHoc(path));
    };
    const std::vector<Case> cases = {
        {"unsigned, nothing installed, no team ID",
         [](const std::string& staged, const std::string&) { MakeBundle(staged, "new\n"); }, "",
         BundleSignature::NoRequirement},
        {"unsigned, nothing installed, a team ID",
         [](const std::string& staged, const std::string&) { MakeBundle(staged, "new\n"); }, SomeTeam,
         BundleSignature::Refused},
        {"signed, but not through Apple for the team",
         [&](const std::string& staged, const std::string&) { signedBundle(staged, "new\n"); }, SomeTeam,
         BundleSignature::Refused},
        {"a team ID that is not one", [&](const std::string& staged, const std::string&) { signedBundle(staged, "new\n"); },
         "ABCDE\"1234", BundleSignature::Refused},
        {"the installed launcher unsigned: no signer to follow",
         [&](const std::string& staged, const std::string& installed) {
             MakeBundle(installed, "old\n");
             signedBundle(staged, "new\n");
         },
         "", BundleSignature::NoRequirement},
        {"the very build installed",
         [&](const std::string& staged, const std::string& installed) {
             signedBundle(installed, "old\n");
             CopyBundle(installed, staged);
         },
         "", BundleSignature::Accepted},
        {"the build installed, changed after signing",
         [&](const std::string& staged, const std::string& installed) {
             signedBundle(installed, "old\n");
             CopyBundle(installed, staged);
             WriteFile(staged + "/Contents/Resources/version.txt", "changed\n");
         },
         "", BundleSignature::Refused},
        {"another build than the one installed",
         [&](const std::string& staged, const std::string& installed) {
             signedBundle(installed, "old\n");
             signedBundle(staged, "new\n");
         },
         "", BundleSignature::Refused},
        {"unsigned over a signed launcher",
         [&](const std::string& staged, const std::string& installed) {
             signedBundle(installed, "old\n");
             MakeBundle(staged, "new\n");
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
        EXPECT_EQ(CheckBundleSignature(staged, installed, row.teamId, &detail), row.expected) << detail;
        EXPECT_FALSE(detail.empty());
    }
}

}  // namespace
