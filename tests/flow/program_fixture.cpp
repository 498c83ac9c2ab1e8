/*
 * Lays out a sandbox on disk, runs the real program in it as a child process and turns what the
 * child leaves behind into a ProgramRun for the tests to judge. The sample archive is built once
 * per suite, while the rest of the sandbox is emptied and laid out again for every test. The
 * serving methods write into the folder that the local service hands out; Start then writes the
 * script, forks and executes the program, and Finish waits for it and parses its transcript.
 * Environment, wrapper, home folder and file size limit are read when Start is called, so a test
 * sets them before. The sandbox path is fixed by the build, so two test processes of one build
 * cannot share it at the same time.
 */
#include "program_fixture.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <sstream>
#include <thread>

#include "core/settings.h"
#include "development_server.h"
#include "folder_snapshot.h"
#include "launcher_info.h"
#include "log_lines.h"
#include "platform/places.h"
#include "platform/sha256.h"
#include "service/sha256.h"

namespace fs = std::filesystem;

// Static because the archive is made once for the suite: SetUpTestSuite fills both values before
// the first test, and the tests only read them.
std::string ProgramTest::sampleArchive;
int64_t ProgramTest::sampleArchiveBytes = 0;

namespace {

/* The folder above the compiled-in install folder: the test build's sandbox. */
std::string SandboxFolder() {
    // The first parent_path only drops a trailing slash: "/box/Applications/" becomes
    // "/box/Applications", and the second step gives "/box". Without that slash the result would
    // be one folder too high.
    return fs::path(DefaultInstallFolder).parent_path().parent_path().string();
}

/* A launcher bundle in the layout the hand-off opens, its version.txt holding
   versionText and its Info.plist the version on its first line, zipped with the real zip. */
void MakeSampleArchive(const std::string& folder, const std::string& archive, const std::string& versionText) {
    const fs::path bundle = fs::path(folder) / "TalvenLauncher.app" / "Contents";
    fs::create_directories(bundle / "MacOS");
    // The launcher says its version in its Info.plist as a build writes it.
    WriteTextFile((bundle / "Info.plist").string(), LauncherInfoPlist(versionText.substr(0, versionText.find('\n'))));
    WriteTextFile((bundle / "MacOS" / "TalvenLauncher").string(), "#!/bin/sh\necho launcher\n");
    // A file written through a stream has no execute bit. The bits are added to those it has, and
    // zip records them, so the unpacked launcher can be executed.
    fs::permissions(bundle / "MacOS" / "TalvenLauncher", fs::perms::owner_all, fs::perm_options::add);
    WriteTextFile((bundle / "version.txt").string(), versionText);
    // Fixed times, and the Info.plist stored as it is: archives that differ only in texts
    // of one length have the same size.
    const std::string command = "cd '" + folder + "' && find . -exec touch -h -t 202001010000.00 {} + && " +
                                "zip -qrX -n .plist '" + archive + "' TalvenLauncher.app";
    // The commands are chained with &&, so a failure in any of them shows here. ASSERT_EQ needs a
    // function returning void and leaves only this one; MakeArchive still returns the path
    // afterwards.
    ASSERT_EQ(std::system(command.c_str()), 0);
}

}  // namespace

// Replaces what the file held and makes missing parent folders, so callers need not prepare any.
// The stream is a temporary that closes at the end of its statement, so the text is in the file
// when this returns.
void WriteTextFile(const std::string& path, const std::string& text) {
    fs::create_directories(fs::path(path).parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

std::string TextSha256(const std::string& bytes) {
    Sha256* hash = StartSha256();
    AddToSha256(hash, bytes.data(), bytes.size());
    return FinishSha256(hash);
}

// Reads the whole file into memory. A file that cannot be opened gives the hash of the empty text,
// not an error.
std::string FileSha256(const std::string& path) {
    return TextSha256(ReadTextFile(path));
}

// Gives "" for a missing file as well as for an empty one. OpenedArguments relies on this while it
// waits for a file that may not exist yet.
std::string ReadTextFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

void ProgramTest::SetUpTestSuite() {
    // zip adds to an archive that already exists, so one left by an earlier run has to go before a
    // new one is made.
    fs::remove_all(SandboxFolder() + "/sample");
    sampleArchive = MakeArchive("TalvenClient", "new\n");
    sampleArchiveBytes = static_cast<int64_t>(fs::file_size(sampleArchive));
}

// The name serves twice: "TalvenClient" gives the folder sample/TalvenClient and, beside it,
// sample/TalvenClient.zip. Lying outside the folder, the archive is never among the files being
// stamped and packed. A second call with the same name updates the same archive.
std::string ProgramTest::MakeArchive(const std::string& name, const std::string& versionText) {
    const std::string folder = SandboxFolder() + "/sample/" + name;
    fs::create_directories(folder);
    const std::string archive = folder + ".zip";
    MakeSampleArchive(folder, archive, versionText);
    return archive;
}

// Unpacks the archive into a folder of its own and takes the snapshot there, so an installation is
// compared with what unzip makes of the archive. The folder is removed before and after, so calls
// do not affect one another.
std::map<std::string, std::string> ProgramTest::SampleBundle() const {
    const std::string other = sandbox + "/Reference/";
    fs::remove_all(other);
    fs::create_directories(other);
    EXPECT_EQ(std::system(("unzip -q '" + sampleArchive + "' -d '" + other + "'").c_str()), 0);
    std::map<std::string, std::string> tree = Snapshot(other + "TalvenLauncher.app");
    fs::remove_all(other);
    return tree;
}

void ProgramTest::TearDownTestSuite() {
    fs::remove_all(SandboxFolder() + "/sample");
}

void ProgramTest::SetUp() {
    sandbox = SandboxFolder();
    // The list leaves out "sample": its archive belongs to the whole suite, and removing it here
    // would leave later tests with nothing to serve.
    for (const char* part : {"Applications", "tmp", "service", "Installer", "bin", "run", "home"}) {
        fs::remove_all(sandbox + "/" + part);
    }
    fs::create_directories(DefaultInstallFolder);
    fs::create_directories(TempFolder);
    // Joined without a separator, so TempFolder has to end with "/".
    archivePath = std::string(TempFolder) + PackageFileName;
    serviceRoot = sandbox + "/service";
    installerFolder = sandbox + "/Installer";
    homeFolder = sandbox + "/home";
    fs::create_directories(homeFolder);

    // The installer's bundle, beside the development marker.
    const fs::path macos = fs::path(installerFolder) / "TalvenInstallerScripted.app/Contents/MacOS";
    fs::create_directories(macos);
    // copy_file carries the permissions over, so the copy can be executed, and it throws if the
    // target exists, which the removal above rules out. programFile is read here: a derived
    // fixture that wants another program sets it before calling this SetUp.
    fs::copy_file(programFile, macos / "TalvenInstallerScripted");
    WriteTextFile(installerFolder + "/dev.txt", "");

    // A fake "open" that records its arguments, one line per argument, then "--".
    WriteTextFile(sandbox + "/bin/open",
                  "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + sandbox +
                      "/run/open-arguments'; done\necho -- >> '" + sandbox + "/run/open-arguments'\n");
    // The script must be executable to be found through PATH, where Start puts the sandbox's bin
    // folder first.
    fs::permissions(sandbox + "/bin/open", fs::perms::owner_all);
    fs::create_directories(sandbox + "/run");

    WriteTextFile(serviceRoot + "/terms.html",
                  "<html><head><link rel=\"stylesheet\" href=\"/css/terms.css\"></head><body>"
                  "<div class=\"header\">TALVEN</div><div class=\"notice\">이용약관</div></body></html>");
    WriteTextFile(serviceRoot + "/css/terms.css", "body { color: #333; }\n");

    // Comes after all the files are laid out, so a test that serves the port itself still finds
    // serviceRoot filled; server stays null then.
    if (!withDevServer) return;
    std::string error;
    server = StartDevelopmentServer(serviceRoot, sandbox + "/run/requests.log", &error);
    ASSERT_NE(server, nullptr) << error;
}

void ProgramTest::TearDown() {
    // SIGKILL ends even a program held at a step, and waitpid collects it so that no zombie stays.
    // This comes before the service is stopped, so no program outlives the service it talks to.
    for (const pid_t program : unfinished) {
        kill(program, SIGKILL);
        waitpid(program, nullptr, 0);
    }
    unfinished.clear();
    StopDevServer(server);
}

// The text is written as it is, with no check that it is valid JSON, so a test can also serve a
// broken build log.
void ProgramTest::ServeBuildLog(const std::string& text) {
    WriteTextFile(serviceRoot + "/buildlogs/mac/latest.json", text);
}

void ProgramTest::ServeRelease(const std::string& versionJson, const std::string& url) {
    ServeBuild(7, versionJson, sampleArchive, url);
}

// versionJson goes into the build log unquoted, so a string brings its own quotes: id 7 with
// "\"1.6\"" gives {"id": 7, "version": "1.6", ...}. The url is quoted here and is also the
// archive's file name below clients/mac.
void ProgramTest::ServeBuild(int id, const std::string& versionJson, const std::string& archive, const std::string& url) {
    fs::create_directories(serviceRoot + "/clients/mac");
    // The archive is copied before the build log is written, so the new log never names a file
    // that is not there yet. Overwriting lets a test serve another build under the same url.
    fs::copy_file(archive, serviceRoot + "/clients/mac/" + url, fs::copy_options::overwrite_existing);
    ServeBuildLog("{\"id\": " + std::to_string(id) + ", \"version\": " + versionJson + ", \"url\": \"" + url +
                  "\", \"bytes\": " + std::to_string(fs::file_size(archive)) + "}");
}

ProgramRun ProgramTest::Run(const std::vector<std::string>& script, const std::vector<std::string>& arguments) {
    return Finish(Start(script, arguments));
}

pid_t ProgramTest::Start(const std::vector<std::string>& script, const std::vector<std::string>& arguments,
                         const std::string& tag) {
    const std::string scriptPath = sandbox + "/run/script" + tag;
    const std::string transcriptPath = sandbox + "/run/transcript" + tag;
    std::string scriptText;
    for (const std::string& line : script) scriptText += line + "\n";
    WriteTextFile(scriptPath, scriptText);
    // Without this, a run that ends before writing a transcript would be judged by the one an
    // earlier run with the same tag left.
    fs::remove(transcriptPath);

    const std::string program = installerFolder + "/TalvenInstallerScripted.app/Contents/MacOS/TalvenInstallerScripted";
    // With a wrapper, its program comes first and the installer's path and arguments follow as its
    // arguments. The first entry is what execve starts, and execve does not search PATH, hence the
    // absolute path.
    std::vector<std::string> argumentStorage = wrapper;
    argumentStorage.push_back(program);
    argumentStorage.insert(argumentStorage.end(), arguments.begin(), arguments.end());
    const std::string path = "PATH=" + sandbox + "/bin:/usr/local/bin:/usr/bin:/bin";
    const std::string scriptVariable = "TALVEN_SCRIPT=" + scriptPath;
    const std::string transcriptVariable = "TALVEN_TRANSCRIPT=" + transcriptPath;
    const std::string homeVariable = "HOME=" + homeFolder;
    const std::string errorsPath = sandbox + "/run/errors" + tag;

    const pid_t child = fork();
    if (child == 0) {
        // execve takes arrays of pointers closed by a null one. They point into strings made
        // before the fork, which stay alive in the child until it is replaced.
        std::vector<char*> argv;
        for (std::string& argument : argumentStorage) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // This is the program's whole environment: nothing is inherited from the test process, so
        // the developer's own HOME or XDG_STATE_HOME cannot leak in.
        std::vector<char*> variables = {const_cast<char*>(path.c_str()), const_cast<char*>(scriptVariable.c_str()),
                                        const_cast<char*>(transcriptVariable.c_str()),
                                        const_cast<char*>(homeVariable.c_str())};
        for (const std::string& variable : environment) variables.push_back(const_cast<char*>(variable.c_str()));
        variables.push_back(nullptr);
        // Failures between fork and execve end with 126, a failed execve with 127, and Finish
        // reports either as the exit status. _exit is used so that the child neither flushes
        // output buffers copied from the test nor runs its exit handlers.
        if (chdir("/") != 0) _exit(126);
        // The descriptor opened here closes on exec, while the copy dup2 puts on standard error
        // does not inherit that flag and stays open in the program.
        const int errors = open(errorsPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (errors < 0 || dup2(errors, STDERR_FILENO) < 0) _exit(126);
        if (fileSizeLimit > 0) {
            signal(SIGXFSZ, SIG_IGN);  // a failed write instead of the signal; kept across exec
            const struct rlimit limit = {static_cast<rlim_t>(fileSizeLimit), static_cast<rlim_t>(fileSizeLimit)};
            if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(126);
        }
        execve(argumentStorage[0].c_str(), argv.data(), variables.data());
        _exit(127);
    }
    // A failed fork gives -1, which must not get into the list: TearDown would pass it to kill,
    // where -1 means every process the user may signal.
    if (child > 0) unfinished.push_back(child);
    return child;
}

ProgramRun ProgramTest::Finish(pid_t child, const std::string& tag) {
    const std::string transcriptPath = sandbox + "/run/transcript" + tag;
    ProgramRun run;
    int status = 0;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    // waitpid gives 0 while the child still runs, so the loop polls every 5 ms and leaves once the
    // child is collected or cannot be waited for.
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            // After the kill a blocking wait collects the child. The failure is only recorded, so
            // the transcript up to that point is still read and returned.
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            ADD_FAILURE() << "the program did not end within two minutes";
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The process id may be reused once the child is collected, so it must be off the list before
    // TearDown goes through it.
    std::erase(unfinished, child);
    // A run ended by a signal keeps the -1 that ProgramRun starts with; the power cut tests
    // recognise their killed runs by it.
    if (WIFEXITED(status)) run.exitStatus = WEXITSTATUS(status);

    run.errors = ReadTextFile(sandbox + "/run/errors" + tag);
    std::cerr << run.errors;
    std::ifstream transcript(transcriptPath);
    std::string line;
    while (std::getline(transcript, line)) {
        // Cuts at the first space only: "12.5 wait window" gives the stamp 12.5 and the operation
        // "wait window". stod throws on a line that does not begin with a number.
        const size_t space = line.find(' ');
        run.stamps.push_back(std::stod(line.substr(0, space)));
        run.operations.push_back(line.substr(space + 1));
    }
    return run;
}

std::vector<std::string> ProgramTest::RequestLog() const {
    std::vector<std::string> lines;
    std::ifstream log(sandbox + "/run/requests.log");
    std::string line;
    while (std::getline(log, line)) lines.push_back(line);
    return lines;
}

void ProgramTest::ClearRequestLog() {
    // The service keeps the log open for appending: empty it, don't replace it.
    fs::resize_file(sandbox + "/run/requests.log", 0);
}

// Looks at GET requests only and matches the beginning of the target, so "/clients" also finds
// "/clients/mac/TalvenClient.zip".
bool ProgramTest::Requested(const std::string& targetPrefix) const {
    for (const std::string& line : RequestLog()) {
        if (line.starts_with("GET " + targetPrefix)) return true;
    }
    return false;
}

void ProgramTest::PlaceOldBundle(const std::string& folder) {
    WriteTextFile(folder + "TalvenLauncher.app/Contents/Info.plist",
                  "<?xml version=\"1.0\"?>\n<plist version=\"1.0\"><dict></dict></plist>\n");
    WriteTextFile(folder + "TalvenLauncher.app/Contents/version.txt", "old\n");
    // The sample archive has no such file, so it would still be there if an installation merged
    // the new bundle into the old one instead of replacing it.
    WriteTextFile(folder + "TalvenLauncher.app/Contents/old-only.txt", "old\n");
}

std::vector<std::string> ProgramTest::OpenedArguments() const {
    // "open" runs detached and may still be writing when the program has ended.
    const std::string path = sandbox + "/run/open-arguments";
    // Up to 500 tries of 10 ms make five seconds. A test in which "open" is never started waits
    // all of it and then gets an empty list.
    for (int tries = 0; tries < 500 && !ReadTextFile(path).ends_with("--\n"); ++tries) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::vector<std::string> lines;
    std::ifstream file(sandbox + "/run/open-arguments");
    std::string line;
    while (std::getline(file, line)) lines.push_back(line);
    return lines;
}

bool ProgramTest::AwaitHeld(pid_t child, const std::string& heldFile) const {
    for (int tries = 0; tries < 3000 && !fs::exists(heldFile); ++tries) {
        siginfo_t ended{};
        // WNOWAIT leaves the ended child to be collected by Finish. With WNOHANG the call also
        // returns 0 when nothing has ended, so the zeroed si_pid is what tells the two apart.
        if (waitid(P_PID, static_cast<id_t>(child), &ended, WEXITED | WNOHANG | WNOWAIT) == 0 && ended.si_pid == child) {
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    // Looks once more, because the file may have been made after the loop's last look and before
    // the child ended.
    if (fs::exists(heldFile)) return true;
    ADD_FAILURE() << "the run never got to its held step; its run log:\n" << ReadTextFile(RunLogPath());
    return false;
}

std::optional<std::string> ProgramTest::RunsStateHome() const {
    constexpr std::string_view name = "XDG_STATE_HOME=";
    std::optional<std::string> value;
    for (const std::string& variable : environment) {
        // The loop goes on after a match, so the last setting counts. "XDG_STATE_HOME=" gives an
        // empty text, which is not the same as nullopt for a variable that is not set.
        if (variable.starts_with(name)) value = variable.substr(name.size());
    }
    return value;
}

std::string ProgramTest::StateFolderBelow(const std::string& home) const {
    const std::optional<std::string> state = RunsStateHome();
    // An unset variable is passed as a null pointer and an empty one as "", so the routine can
    // tell them apart as it could with getenv.
    return StateFolderFor(ThisSystem(), home, state ? state->c_str() : nullptr);
}

std::string ProgramTest::StateFolder() const {
    return StateFolderBelow(homeFolder);
}

std::string ProgramTest::RunLogPath() const {
    const std::optional<std::string> state = RunsStateHome();
    return RunLogPathFor(ThisSystem(), homeFolder, state ? state->c_str() : nullptr);
}

void ProgramTest::ForgetInstalledVersions() const {
    // Removing a file that does not exist is no error, so this may be called before anything was
    // installed.
    fs::remove(StateFilePath(StateFolder(), InstalledVersionsName));
}

std::vector<std::string> ProgramTest::RunLogLines(const std::string& path) const {
    std::vector<std::string> lines;
    std::istringstream text(ReadTextFile(path));
    for (std::string line; std::getline(text, line);) {
        const std::optional<std::string> event = TextAfterStamp(line);
        EXPECT_TRUE(event.has_value()) << line;
        // A line without a valid stamp is kept whole besides failing the test, so the result still
        // has one entry per line of the log.
        lines.push_back(event.value_or(line));
    }
    return lines;
}

std::vector<std::string> ProgramTest::PrivateFoldersLeft() const {
    std::vector<std::string> found;
    // Looks only at the top level of the folder, in no particular order, and throws if the folder
    // is gone.
    for (const auto& entry : fs::directory_iterator(TempFolder)) {
        if (entry.path().filename().string().starts_with("TALVEN-")) found.push_back(entry.path().string());
    }
    return found;
}

std::vector<std::string> OperationsStartingWith(const ProgramRun& run, const std::string& prefix) {
    std::vector<std::string> found;
    for (const std::string& operation : run.operations) {
        if (operation.starts_with(prefix)) found.push_back(operation);
    }
    return found;
}

bool HasOperation(const ProgramRun& run, const std::string& operation) {
    return CountOperations(run, operation) > 0;
}

int CountOperations(const ProgramRun& run, const std::string& operation) {
    int count = 0;
    // The comparison binds tighter than +=, so each operation equal to the whole text adds 1 and
    // the others add 0; unlike OperationsStartingWith, a prefix is not enough.
    for (const std::string& line : run.operations) count += line == operation;
    return count;
}

// Sets these two fields and leaves the rest at their defaults. A test that needs a combination can
// set further fields on the rule it gets back.
DevServerRule AnswerRule(int status, std::optional<std::string> body) {
    DevServerRule rule;
    rule.status = status;
    rule.body = std::move(body);
    return rule;
}

DevServerRule BodyRule(const std::string& body) {
    return AnswerRule(0, body);
}

DevServerRule CutRule() {
    DevServerRule rule;
    rule.cut = true;
    return rule;
}

DevServerRule StallRule(int seconds) {
    DevServerRule rule;
    rule.stallSeconds = seconds;
    return rule;
}

DevServerRule ThrottleRule(int64_t bytesPerSecond) {
    DevServerRule rule;
    rule.throttle = bytesPerSecond;
    return rule;
}
