// Installations and downloads onto a volume whose device fails writes for a while: ext4
// without a journal on a loop device whose image lies, sparse, on a small tmpfs. The test
// fills the tmpfs while the program writes, so that every block the device never held
// fails to be written back, and gives the room back before the flush that decides. Linux
// tells such a failure once to each open file: whatever the early write-back met must
// still fail that flush. Linux, as root.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "core/fault_points.h"
#include "core/settings.h"
#include "folder_snapshot.h"
#include "program_fixture.h"

namespace fs = std::filesystem;

namespace {

const std::vector<std::string> consentScript = {"wait window", "wait control", "wait window", "wait window"};

std::string Alert(const std::string& text) {
    return "alert stop-icon \"오류\" \"" + text + "\" buttons=OK";
}
const std::string notFlushed = Alert("설치 파일을 디스크에 기록하지 못했습니다. 설치된 클라이언트는 그대로입니다.");
const std::string notSaved = Alert("설치 파일을 저장할 수 없습니다. 디스크 공간과 권한을 확인해 주세요.");
const char writeBackFailed[] = "early write-back: failed";

// The standard output of a shell command, and whether it succeeded.
bool Shell(const std::string& command, std::string* output = nullptr) {
    FILE* pipe = popen((command + " 2>&1").c_str(), "r");
    if (pipe == nullptr) return false;
    std::string text;
    char buffer[256];
    while (fgets(buffer, sizeof buffer, pipe) != nullptr) text += buffer;
    const int status = pclose(pipe);
    if (output != nullptr) *output = text;
    return status == 0;
}

// The volume; every step says why it failed, or nothing.
class FailingVolume {
public:
    ~FailingVolume() { Unmount(); }

    // Makes a fresh volume and mounts it at mountPoint (an existing folder, whose mode it
    // takes), its image on a tmpfs in a new folder inside parent.
    std::string Mount(const std::string& parent, const std::string& mountPoint) {
        Unmount();
        std::string pattern = parent + "/failing-disk-XXXXXX";
        if (mkdtemp(pattern.data()) == nullptr) return "no folder for the image";
        backing = pattern;
        at = mountPoint;
        struct stat folder;
        if (stat(at.c_str(), &folder) != 0) return "no mount point " + at;
        std::string said;
        const std::string image = backing + "/image";
        if (!Shell("mount -t tmpfs -o size=48m,mode=0700 tmpfs '" + backing + "'", &said)) return "tmpfs: " + said;
        tmpfsMounted = true;
        if (!Shell("truncate -s 32M '" + image + "' && mkfs.ext4 -q -F -O ^has_journal -b 4096 "
                   "-E lazy_itable_init=0,nodiscard '" + image + "'", &said)) {
            return "mkfs: " + said;
        }
        if (!Shell("losetup --find --show '" + image + "'", &said)) return "losetup: " + said;
        device = said.substr(0, said.find('\n'));
        if (const std::string why = MountDevice(); !why.empty()) return why;
        if (chmod(at.c_str(), folder.st_mode & 07777) != 0) return "chmod of the mount point";
        return {};
    }

    // The device fails to write what it never held: the tmpfs under its image is filled.
    void OpenWindow() const {
        const int filler = open((backing + "/filler").c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
        ASSERT_GE(filler, 0);
        const std::vector<char> block(64 << 10, 'f');
        for (size_t size = block.size(); size >= 4096; size /= 16) {
            while (write(filler, block.data(), size) == static_cast<ssize_t>(size)) {
            }
        }
        close(filler);
    }

    // The room given back: the device writes again.
    void CloseWindow() const { fs::remove(backing + "/filler"); }

    // Everything flushed, the volume unmounted and mounted again: what is read from it
    // now is what its device holds, not what the system had cached.
    std::string MountAgain() {
        std::string said;
        if (!Shell("umount '" + at + "'", &said)) return "umount: " + said;
        mounted = false;
        return MountDevice();
    }

    void Unmount() {
        if (mounted && !Shell("umount '" + at + "'")) Shell("umount -l '" + at + "'");
        mounted = false;
        if (!device.empty()) Shell("losetup -d '" + device + "'");
        device.clear();
        // The loop device lets its image go a moment after it is detached.
        for (int tries = 0; tmpfsMounted && tries < 100; ++tries) {
            tmpfsMounted = !Shell("umount '" + backing + "'");
            if (tmpfsMounted) std::this_thread::sleep_for(std::chrono::milliseconds(20));
        }
        if (tmpfsMounted) Shell("umount -l '" + backing + "'");
        tmpfsMounted = false;
        if (!backing.empty()) fs::remove_all(backing);
        backing.clear();
    }

private:
    std::string MountDevice() {
        std::string said;
        if (!Shell("mount -t ext4 -o errors=continue,noinit_itable '" + device + "' '" + at + "'", &said)) {
            return "mount: " + said;
        }
        mounted = true;
        return {};
    }

    std::string backing;  // the tmpfs's folder, holding the image (and the filler)
    std::string device;   // the loop device, /dev/loopN
    std::string at;       // where the volume is mounted
    bool tmpfsMounted = false;
    bool mounted = false;
};

// Where the failing volume lies, and the two steps between which its device fails: the
// first reached before the program writes what the window hits, the second once all of it
// is written, before the flush that decides, while the early write-back still runs.
struct Row {
    const char* name;
    bool temporaryFolder;  // the volume holds the temporary folder (the download), else the install folder
    FaultStep opensAt;
    FaultStep closesAt;
    std::string told;    // the player's error box
    const char* logged;  // the run log's line of the failure
};
const std::vector<Row> rows = {
    {"the install folder on the failing volume, unzip writing the staged bundle", false, FaultStep::StagingMade,
     FaultStep::UnpackerEnded, notFlushed, "installation: failed, staged bundle not flushed"},
    {"the temporary folder on the failing volume, the download writing the archive", true, FaultStep::DownloadFileMade,
     FaultStep::DownloadTransferred, notSaved, "download: no usable archive, file not written"},
};

class FailingDiskTest : public ProgramTest {
protected:
    void TearDown() override {
        volume.Unmount();
        ProgramTest::TearDown();
    }

    // Runs the row's scenario with environment (for the program) and returns what it got
    // wrong, one line a check; empty when every check holds.
    std::vector<std::string> RunRow(const Row& row, const std::vector<std::string>& extraEnvironment) {
        const std::string mountPoint = row.temporaryFolder ? std::string(TempFolder) : sandbox + "/volume";
        fs::create_directories(mountPoint);
        if (const std::string why = volume.Mount(sandbox, mountPoint); !why.empty()) return {"no volume: " + why};
        const std::string folder = row.temporaryFolder ? std::string(DefaultInstallFolder) : mountPoint + "/Apps/";
        const std::string bundle = folder + LauncherBundleName;
        PlaceOldBundle(folder);
        EXPECT_TRUE(Shell("sync -f '" + folder + "'"));
        const std::map<std::string, std::string> oldBundle = Snapshot(bundle);
        // The archive the download writes is large enough to reach the file while the
        // transfer runs, not only in its last block.
        if (row.temporaryFolder) {
            std::string noise(2 << 20, 'a');
            unsigned state = 1;
            for (char& c : noise) c = static_cast<char>('a' + ((state = state * 1103515245U + 12345U) >> 16) % 26);
            ServeBuild(7, "\"1.6\"", MakeArchive("LargeClient", noise), "TalvenClient.zip");
        } else {
            ServeRelease("\"1.6\"");
        }

        fs::remove_all(homeFolder);  // each row's own run log and state folder
        fs::create_directories(homeFolder);
        const std::string held = sandbox + "/run/held";
        environment = extraEnvironment;
        environment.push_back(FaultSetting("TALVEN_FAULT_HOLD", {row.opensAt, row.closesAt}));
        environment.push_back("TALVEN_FAULT_HOLD_FILE=" + held);
        const pid_t program = Start(consentScript, {"1.5", folder});
        if (AwaitHeld(program, held)) {
            volume.OpenWindow();
            fs::remove(held);
            if (AwaitHeld(program, held)) {
                EXPECT_TRUE(AwaitLogged(writeBackFailed)) << "the early write-back met no failure";
                volume.CloseWindow();
                fs::remove(held);
            }
        }
        volume.CloseWindow();
        const ProgramRun run = Finish(program);
        EXPECT_EQ(run.exitStatus, 0);

        std::vector<std::string> wrong;
        const auto check = [&wrong](bool holds, const std::string& what) {
            if (!holds) wrong.push_back(what);
        };
        try {
            const std::string log = ReadTextFile(RunLogPath());
            check(!HasOperation(run, "set-text c4 \"TALVEN 1.6 설치 완료\"") && !fs::exists(sandbox + "/run/open-arguments"),
                  "the installed text shown or the launcher opened");
            check(OperationsStartingWith(run, "alert stop") == std::vector<std::string>{row.told}, "the player told " + row.told);
            check(log.find(row.logged) != std::string::npos, std::string("the run log says ") + row.logged);
            if (row.temporaryFolder) {
                check(!fs::exists(archivePath), "the archive removed");
                check(!fs::exists(archivePath + ".build"), "nothing recorded");
            } else {
                check(StagingFolders(folder).empty(), "nothing staged left");
                check(ReadTextFile(archivePath) == ReadTextFile(sampleArchive) && fs::exists(archivePath + ".build"),
                      "the archive and its record kept");
            }
            if (const std::string why = volume.MountAgain(); !why.empty()) return {"not mounted again: " + why};
            check(Snapshot(bundle) == oldBundle, "the installed launcher byte for byte as it was, mounted again");
            if (row.temporaryFolder) {
                check(!fs::exists(archivePath) && !fs::exists(archivePath + ".build"), "no archive or record, mounted again");
            }
        } catch (const fs::filesystem_error& error) {
            // Writes the device lost can leave a folder that cannot even be read.
            check(false, std::string("the volume readable: ") + error.what());
        }
        volume.Unmount();
        return wrong;
    }

    // Waits, some thirty seconds at most, until the run log holds text.
    bool AwaitLogged(const std::string& text) const {
        for (int tries = 0; tries < 3000; ++tries) {
            if (ReadTextFile(RunLogPath()).find(text) != std::string::npos) return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return false;
    }

    FailingVolume volume;
};

// A write-back the device failed is never taken for a flush that held: no swap, nothing
// recorded, the player told, and the installed launcher as it was on the disk itself.
TEST_F(FailingDiskTest, WhatTheDeviceFailedToWriteIsNeverTakenForWritten) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        EXPECT_EQ(RunRow(row, {}), std::vector<std::string>{}) << ReadTextFile(RunLogPath());
    }
}

// The table can fail: with the early write-back's failures dropped (a test build's
// switch), the flush that follows, through the same open file, is no longer told, and
// each row's outcome is the wrong one.
TEST_F(FailingDiskTest, WithTheWriteBacksFailuresDroppedTheTableFails) {
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::vector<std::string> wrong =
            RunRow(row, {FaultSetting("TALVEN_FAULT_NO_FLUSH", {FaultStep::EarlyWriteBack})});
        EXPECT_FALSE(wrong.empty()) << "every check held with the write-back's failures dropped";
        for (const std::string& what : wrong) std::printf("as expected without the failures kept: %s\n", what.c_str());
    }
}

}  // namespace
