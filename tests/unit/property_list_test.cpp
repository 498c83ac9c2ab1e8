// Property lists as the system reads them, in both of its forms, and what is no property
// list at all.
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "launcher_info.h"
#include "platform/property_list.h"

namespace {

// A binary property list as the system's own tools write it: CFBundleExecutable
// "TalvenLauncher", CFBundleShortVersionString "3.25" and the integer Count 7.
const unsigned char BinaryInfo[] = {
    0x62, 0x70, 0x6c, 0x69, 0x73, 0x74, 0x30, 0x30, 0xd3, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x5f, 0x10, 0x12, 0x43,
    0x46, 0x42, 0x75, 0x6e, 0x64, 0x6c, 0x65, 0x45, 0x78, 0x65, 0x63, 0x75, 0x74, 0x61, 0x62, 0x6c, 0x65, 0x5f, 0x10,
    0x1a, 0x43, 0x46, 0x42, 0x75, 0x6e, 0x64, 0x6c, 0x65, 0x53, 0x68, 0x6f, 0x72, 0x74, 0x56, 0x65, 0x72, 0x73, 0x69,
    0x6f, 0x6e, 0x53, 0x74, 0x72, 0x69, 0x6e, 0x67, 0x55, 0x43, 0x6f, 0x75, 0x6e, 0x74, 0x5e, 0x54, 0x61, 0x6c, 0x76,
    0x65, 0x6e, 0x4c, 0x61, 0x75, 0x6e, 0x63, 0x68, 0x65, 0x72, 0x54, 0x33, 0x2e, 0x32, 0x35, 0x10, 0x07, 0x08, 0x0f,
    0x24, 0x41, 0x47, 0x56, 0x5b, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01, 0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
    0x00, 0x07, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x5d};

const std::string binaryInfo(reinterpret_cast<const char*>(BinaryInfo), sizeof BinaryInfo);

TEST(PropertyListString, ReadsBothFormsAndNothingElse) {
    struct Case {
        const char* name;
        std::string bytes;
        std::string key;
        std::optional<std::string> text;
    };
    const std::string xml = LauncherInfoPlist("3.25");
    const std::vector<Case> cases = {
        {"XML, the program", xml, "CFBundleExecutable", "TalvenLauncher"},
        {"XML, the version", xml, "CFBundleShortVersionString", "3.25"},
        {"XML, a key that is not there", xml, "CFBundleIdentifier", std::nullopt},
        {"binary, the program", binaryInfo, "CFBundleExecutable", "TalvenLauncher"},
        {"binary, the version", binaryInfo, "CFBundleShortVersionString", "3.25"},
        {"binary, an integer is no string", binaryInfo, "Count", std::nullopt},
        {"binary, cut short", binaryInfo.substr(0, binaryInfo.size() - 20), "CFBundleExecutable", std::nullopt},
        {"XML, a name with characters beyond ASCII and an entity",
         "<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>\xED\x83\x88 &amp; b</string></dict></plist>",
         "CFBundleExecutable", "\xED\x83\x88 & b"},
        {"XML, an array at the top",
         "<plist version=\"1.0\"><array><string>CFBundleExecutable</string></array></plist>", "CFBundleExecutable",
         std::nullopt},
        {"XML, the value an integer",
         "<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><integer>3</integer></dict></plist>",
         "CFBundleExecutable", std::nullopt},
        {"XML never closed", "<plist version=\"1.0\"><dict><key>CFBundleExecutable</key><string>TalvenLauncher",
         "CFBundleExecutable", std::nullopt},
        {"plain text, never closed", "{ CFBundleExecutable = TalvenLauncher", "CFBundleExecutable", std::nullopt},
        {"nothing", "", "CFBundleExecutable", std::nullopt},
        {"past the limit", xml + std::string(PropertyListLimitBytes, ' '), "CFBundleExecutable", std::nullopt},
    };
    for (const Case& row : cases) {
        EXPECT_EQ(PropertyListString(row.bytes, row.key), row.text) << "row: " << row.name;
    }
}

}  // namespace
