// talven-publish as a publisher runs it: a release laid out in a service folder as the
// installer reads it, and every release the installer would refuse refused before the
// folder changes.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "folder_snapshot.h"
#include "service/release.h"
#include "service/statement.h"
#include "tool_run.h"
#include "zip_writer.h"

namespace fs = std::filesystem;

namespace {

void WriteAll(const std::string& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

/* A launcher bundle's entries, its executable named program in Contents/MacOS/ when given. */
std::vector<ZipEntry> Bundle(const std::string& tag, bool withExecutable = true) {
    std::vector<ZipEntry> entries = {
        {"TalvenLauncher.app/", "", S_IFDIR | 0755},
        {"TalvenLauncher.app/Contents/", "", S_IFDIR | 0755},
        {"TalvenLauncher.app/Contents/Info.plist",
         "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<plist version=\"1.0\"><dict><key>CFBundleExecutable</key>"
         "<string>TalvenLauncher</string><key>CFBundleShortVersionString</key><string>" + tag +
             "</string></dict></plist>\n"},
        {"TalvenLauncher.app/Contents/MacOS/", "", S_IFDIR | 0755},
    };
    if (withExecutable) {
        entries.push_back({"TalvenLauncher.app/Contents/MacOS/TalvenLauncher", "#!/bin/sh\n# " + tag + "\n", S_IFREG | 0755});
    }
    return entries;
}

class PublishTest : public ::testing::Test {
protected:
    void SetUp() override {
        fs::create_directories(TALVEN_TEST_SCRATCH);
        std::string pattern = std::string(TALVEN_TEST_SCRATCH) + "/publish-XXXXXX";
        ASSERT_NE(mkdtemp(pattern.data()), nullptr);
        folder = pattern;
        service = folder + "/service";
        ASSERT_EQ(RunCommand(std::string(TALVEN_MAKE_KEYS_PROGRAM) + " '" + folder + "/keys' 2>&1").status, 0);
        publicKey = ReadAll(folder + "/keys/update-public.key");
        publicKey.pop_back();
    }
    void TearDown() override {
        chmod(service.c_str(), 0755);
        fs::remove_all(folder);
    }

    /* The archive of entries as folder/name. */
    std::string Archive(const std::string& name, const std::vector<ZipEntry>& entries) {
        const std::string path = folder + "/" + name;
        WriteAll(path, ZipArchive(entries));
        return path;
    }

    Output Publish(const std::string& archive, const std::string& version, const std::string& id = "7",
                   const std::string& more = "") {
        return RunCommand(std::string(TALVEN_PUBLISH_PROGRAM) + " --keys '" + folder + "/keys' --archive '" + archive +
                          "' --version '" + version + "' --id '" + id + "' --service '" + service + "'" + more + " 2>&1");
    }

    std::string folder;
    std::string service;
    std::string publicKey;
};

// A release and the next: each archive under its name, the build log the installer's
// own reading of which holds with the publisher's key, naming the newest.
TEST_F(PublishTest, LaysOutTheReleaseAsTheInstallerReadsIt) {
    const std::string first = Archive("TalvenClient-2.zip", Bundle("2"));
    const Output published = Publish(first, "2");
    ASSERT_EQ(published.status, 0) << published.text;
    const std::string second = Archive("TalvenClient-2.5.zip", Bundle("2.5"));
    ASSERT_EQ(Publish(second, "2.5", "8").status, 0);

    EXPECT_EQ(ReadAll(service + "/clients/mac/TalvenClient-2.zip"), ReadAll(first));
    EXPECT_EQ(ReadAll(service + "/clients/mac/TalvenClient-2.5.zip"), ReadAll(second));
    const char* fault = "not decoded";
    const BuildLog log = DecodeBuildLog(ReadAll(service + "/buildlogs/mac/latest.json"), &fault);
    EXPECT_EQ(fault, nullptr);
    EXPECT_EQ(log.id, 8);
    EXPECT_EQ(log.version, "2.5");
    EXPECT_EQ(log.url, "TalvenClient-2.5.zip");
    EXPECT_EQ(log.bytes, static_cast<int64_t>(fs::file_size(second)));
    EXPECT_TRUE(StatementSigned(BuildStatement(BuildFields("mac", log.id, log.version, log.url, log.bytes), log.sha256),
                                log.signature, publicKey));
    // Nothing half-written stays beside them, and the archive's private folder is gone.
    std::vector<std::string> names;
    for (const auto& entry : fs::recursive_directory_iterator(service)) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"TalvenClient-2.5.zip", "TalvenClient-2.zip", "buildlogs", "clients",
                                               "latest.json", "mac", "mac"}));
}

// What the installer would refuse, and what would break installers that already read
// the service, is refused, naming why; the service's folder stays as it was.
TEST_F(PublishTest, RefusesWhatTheInstallerWouldRefuse) {
    ASSERT_EQ(Publish(Archive("TalvenClient-2.zip", Bundle("2")), "2").status, 0);
    struct Row {
        const char* name;
        std::vector<ZipEntry> entries;
        std::string archiveName;
        std::string version;
        std::string id;
        std::string refusal;  // a part of the message
        bool serviceReadOnly = false;
        std::optional<uintmax_t> size = std::nullopt;  // the archive's, made sparse: nothing read before it is judged
    };
    std::vector<ZipEntry> nested = {{"Client/", "", S_IFDIR | 0755}};
    for (ZipEntry entry : Bundle("3")) {
        entry.name = "Client/" + entry.name;
        nested.push_back(entry);
    }
    const std::vector<Row> rows = {
        {"no bundle at the top", nested, "TalvenClient-3.zip", "3", "9", "the archive's top holds no complete TalvenLauncher.app"},
        {"a missing executable", Bundle("3", false), "TalvenClient-3.zip", "3", "9",
         "the archive's top holds no complete TalvenLauncher.app"},
        {"not a zip archive", {}, "TalvenClient-3.zip", "3", "9", "not a zip archive that unzip unpacks whole"},
        {"a version not above the last", Bundle("1.9"), "TalvenClient-1.9.zip", "1.9", "9",
         "version 1.9 is not above 2, the last one published there"},
        {"the same version again", Bundle("2"), "TalvenClient-2b.zip", "2", "9", "version 2 is not above 2"},
        {"a version that is no plain decimal", Bundle("3"), "TalvenClient-3.zip", "3.0.1", "9",
         "version \"3.0.1\" is not a plain decimal"},
        {"an id out of range", Bundle("3"), "TalvenClient-3.zip", "3", "2147483648",
         "id 2147483648 outside the signed 32-bit range"},
        {"a name already published with other bytes", Bundle("3"), "TalvenClient-2.zip", "3", "9",
         "TalvenClient-2.zip is already published with other bytes"},
        {"a name the service cannot serve", Bundle("3"), ".TalvenClient-3.zip", "3", "9", "is not a plain file name"},
        {"an unwritable service folder", Bundle("3"), "TalvenClient-3.zip", "3", "9",
         "cannot make the folder " + service + "/clients/mac", true},
        {"an archive too large to announce", {}, "TalvenClient-3.zip", "3", "9",
         "the archive's 2147483648 bytes are not from 1 to 2147483647", false, uintmax_t{1} << 31},
        {"an empty archive", {}, "TalvenClient-3.zip", "3", "9", "the archive's 0 bytes are not from 1", false, 0}
    };
    const std::map<std::string, std::string> before = Snapshot(service);
    const std::string latest = ReadAll(service + "/buildlogs/mac/latest.json");
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        fs::create_directories(folder + "/releases");
        const std::string archive = folder + "/releases/" + row.archiveName;
        WriteAll(archive, row.entries.empty() ? std::string("not a zip archive at all") : ZipArchive(row.entries));
        if (row.size) fs::resize_file(archive, *row.size);
        std::string readOnly;
        if (row.serviceReadOnly) {
            // Root writes anywhere: a file where the archives' folder must be stands in.
            fs::rename(service + "/clients", folder + "/clients aside");
            WriteAll(service + "/clients", "");
        }
        const Output output = Publish(archive, row.version, row.id);
        if (row.serviceReadOnly) {
            fs::remove(service + "/clients");
            fs::rename(folder + "/clients aside", service + "/clients");
        }
        // The last line is the tool's (unzip's own complaint may come before it).
        const size_t lastLine = output.text.rfind('\n', output.text.size() - 2);
        const std::string said = output.text.substr(lastLine == std::string::npos ? 0 : lastLine + 1);
        EXPECT_EQ(output.status, 1);
        EXPECT_TRUE(said.starts_with("talven-publish: ")) << output.text;
        EXPECT_NE(said.find(row.refusal), std::string::npos) << output.text;
        EXPECT_EQ(Snapshot(service), before) << "the service's folder changed";
        EXPECT_EQ(ReadAll(service + "/buildlogs/mac/latest.json"), latest);
        fs::remove_all(folder + "/releases");
    }

    // A key folder whose public key belongs to another pair: builds made with that file
    // would refuse what it signs.
    const std::string other = folder + "/other keys";
    ASSERT_EQ(RunCommand(std::string(TALVEN_MAKE_KEYS_PROGRAM) + " '" + other + "' 2>&1").status, 0);
    fs::remove(other + "/update-secret.key");
    fs::copy_file(folder + "/keys/update-secret.key", other + "/update-secret.key");
    const Output mixed = RunCommand(std::string(TALVEN_PUBLISH_PROGRAM) + " --keys '" + other + "' --archive '" +
                                    Archive("TalvenClient-3.zip", Bundle("3")) + "' --version 3 --id 9 --service '" +
                                    service + "' 2>&1");
    EXPECT_EQ(mixed.status, 1);
    EXPECT_EQ(mixed.text, "talven-publish: " + other +
                              "/update-public.key is not the public key of update-secret.key beside it\n");
    EXPECT_EQ(Snapshot(service), before);
}

// The same archive published again under its name, as a higher version, keeps the file.
TEST_F(PublishTest, SameBytesUnderTheirNameAreKept) {
    const std::string archive = Archive("TalvenClient.zip", Bundle("2"));
    ASSERT_EQ(Publish(archive, "2").status, 0);
    const Output again = Publish(archive, "2.1", "8");
    EXPECT_EQ(again.status, 0) << again.text;
    EXPECT_EQ(DecodeBuildLog(ReadAll(service + "/buildlogs/mac/latest.json")).version, "2.1");
}

}  // namespace
