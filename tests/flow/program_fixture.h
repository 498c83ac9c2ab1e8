// Runs the real program, linked with the scripted toolkit, in a sandbox against the
// local update service on the development host's port, and judges what it did.
#pragma once

#include <gtest/gtest.h>
#include <sys/types.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "devserver.h"

struct ProgramRun {
    int exitStatus = -1;                 // the process's exit status; -1 when it did not exit
    std::vector<std::string> operations; // the transcript without its time stamps
    std::vector<double> stamps;          // the time stamp of each operation, in ms
    std::string errors;                  // what it wrote to standard error (shown in the test's own too)
};

class ProgramTest : public ::testing::Test {
protected:
    static void SetUpTestSuite();
    static void TearDownTestSuite();
    void SetUp() override;
    void TearDown() override;

    // The program's events, one script line each ("wait consent", "poll menu", …).
    ProgramRun Run(const std::vector<std::string>& script, const std::vector<std::string>& arguments = {});

    // Run in two halves, so that runs can overlap: Start returns the program's process id
    // at once; Finish waits for its end (two minutes at most) and reads its transcript.
    // Runs that overlap need tags of their own, which name their script and transcript.
    pid_t Start(const std::vector<std::string>& script, const std::vector<std::string>& arguments = {},
                const std::string& tag = "");
    ProgramRun Finish(pid_t program, const std::string& tag = "");

    // Serves a build log with this version text and the sample archive under url.
    void ServeRelease(const std::string& versionJson, const std::string& url = "TalvenClient.zip");
    // Serves a build log of build id with this version text and archive under url.
    void ServeBuild(int id, const std::string& versionJson, const std::string& archive, const std::string& url);
    void ServeBuildLog(const std::string& text);

    // The lines of the service's request log so far, each "METHOD TARGET STATUS".
    std::vector<std::string> RequestLog() const;
    bool Requested(const std::string& targetPrefix) const;
    void ClearRequestLog();

    // An old launcher bundle in folder (ending with "/"), with a file that tells it apart.
    static void PlaceOldBundle(const std::string& folder);

    // The arguments the fake "open" received, one a line, each run closed by "--"; waits
    // a few seconds for a run to be complete.
    std::vector<std::string> OpenedArguments() const;

    // Waits, some thirty seconds at most, until a run started as child and held at a step
    // (TALVEN_FAULT_HOLD) has made heldFile; whether it has. A run that ended first (it is
    // left for Finish to collect) or never got there adds a failure with its run log.
    bool AwaitHeld(pid_t child, const std::string& heldFile) const;

    // Where the program keeps its state folder and its run log for a run with HOME homeFolder
    // (or home) and the run's environment, as the system's own routines
    // (system/user_places.h) decide.
    std::string StateFolderBelow(const std::string& home) const;
    std::string StateFolder() const;
    std::string RunLogPath() const;
    // Forgets the versions the program remembers having installed (in StateFolder()), as
    // for a player whose installer never installed one.
    void ForgetInstalledVersions() const;
    // The lines of the run log at path without their time stamps; each stamp is checked
    // on the way.
    std::vector<std::string> RunLogLines(const std::string& path) const;

    // Private folders of the installer left in the temporary folder.
    std::vector<std::string> PrivateFoldersLeft() const;

    // A zip whose top level holds TalvenLauncher.app, its Contents/version.txt holding
    // versionText; archives of texts of one length have one size. Its path.
    static std::string MakeArchive(const std::string& name, const std::string& versionText);

    // The launcher bundle sampleArchive holds, as a snapshot (folder_snapshot.h): what a
    // whole installation of it puts in place.
    std::map<std::string, std::string> SampleBundle() const;

    static std::string sampleArchive;   // MakeArchive with version text "new\n"
    static int64_t sampleArchiveBytes;

    std::string programFile = TALVEN_SCRIPTED_PROGRAM;  // the program SetUp lays out as the installer
    std::vector<std::string> environment;  // further NAME=value for the program
    std::vector<std::string> wrapper;      // a program (absolute) and its arguments that run the program, or none
    std::string homeFolder;     // the program's HOME: its run log goes there, never to the real one
    int64_t fileSizeLimit = 0;             // the largest file the program may write; 0: no limit

    bool withDevServer = true;  // false: the test serves serviceRoot on the port itself (set before SetUp)
    DevServer* server = nullptr;
    std::string sandbox;        // holds the install and temporary folders of the test build
    std::string serviceRoot;    // the folder the service serves
    std::string installerFolder;  // holds the installer's bundle (and dev.txt)
    std::string archivePath;    // the compiled-in temporary folder + "TALVEN.zip"

private:
    // XDG_STATE_HOME as the run's environment sets it; nullopt when it sets none.
    std::optional<std::string> RunsStateHome() const;

    // Runs started and not yet finished: a test that stops early (a failed assertion while
    // a run is held) leaves none behind, which would keep the test's output open.
    std::vector<pid_t> unfinished;
};

// Rules for the service, by what they change.
DevServerRule AnswerRule(int status, std::optional<std::string> body = std::nullopt);
DevServerRule BodyRule(const std::string& body);
DevServerRule CutRule();
DevServerRule StallRule(int seconds);
DevServerRule ThrottleRule(int64_t bytesPerSecond);

// The operations of a run that begin with prefix, in order.
std::vector<std::string> OperationsStartingWith(const ProgramRun& run, const std::string& prefix);
bool HasOperation(const ProgramRun& run, const std::string& operation);
int CountOperations(const ProgramRun& run, const std::string& operation);

// The SHA-256 of bytes, and of a file's bytes, as the build log and the run log write it.
std::string TextSha256(const std::string& bytes);
std::string FileSha256(const std::string& path);

void WriteTextFile(const std::string& path, const std::string& text);
std::string ReadTextFile(const std::string& path);
