// Child processes: the PATH lookup, starting a child with its output on a pipe, reading
// that output line by line, stopping and collecting it, and the hand-off to a program.
#include "install/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <mutex>
#include <system_error>
#include <thread>

#include "core/text.h"
#include "platform/processes.h"
#include "platform/toolkit.h"

extern char** environ;

struct ChildHandle {
    int32_t processId = -1;
    std::atomic<int32_t> exitStatus = -1;  // -1 until the waiting thread has collected the end
    std::mutex signalling;                 // held while a signal is sent, and while its end is marked
    bool ended = false;                    // its end is seen (then collected): no signal goes any more
    int outputReader = -1;                 // read end of the output pipe; -1 once at its end
    std::string output;                    // bytes read from the pipe
    size_t consumed = 0;                   // bytes of output already handed out as lines
    size_t searched = 0;                   // bytes of output known to hold no line feed
    ChildHandle* earlier = nullptr;        // the handle started before this one
};

namespace {

// Every handle ever started, newest first: handles are never released, and the list
// keeps them reachable for the life of the process.
ChildHandle* startedChildren = nullptr;

constexpr size_t ReadChunkBytes = 65536;  // one pipe's default capacity

// The argument vector for exec: program as argument zero, then the arguments. The
// pointers point into the strings of arguments, which must outlive the vector.
std::vector<char*> ArgumentVector(const std::string& program, std::vector<std::string>& arguments) {
    std::vector<char*> vector;
    vector.reserve(arguments.size() + 2);
    vector.push_back(const_cast<char*>(program.c_str()));
    for (std::string& argument : arguments) vector.push_back(argument.data());
    vector.push_back(nullptr);
    return vector;
}

// The variables from which Info-ZIP's unzip and zipinfo take default options.
constexpr const char* UnpackerOptionVariables[] = {"UNZIP", "UNZIPOPT", "ZIPINFO", "ZIPINFOOPT"};

// The environment of a child, as NAME=value texts.
std::vector<std::string> EnvironmentOf(ChildEnvironment kind) {
    if (kind == ChildEnvironment::Fixed) return {"PATH=/usr/bin:/bin", "LC_ALL=C"};
    std::vector<std::string> environment;
    for (char** variable = environ; *variable != nullptr; ++variable) {
        const std::string_view text(*variable);
        bool optionVariable = false;
        for (const char* name : UnpackerOptionVariables) {
            const std::string_view prefix(name);
            optionVariable = optionVariable || (text.starts_with(prefix) && text.substr(prefix.size()).starts_with('='));
        }
        if (!optionVariable) environment.emplace_back(text);
    }
    return environment;
}

// Everything a forked process needs, prepared before the fork so that the forked side
// only makes async-signal-safe calls.
struct ExecPlan {
    std::string path;                  // the program found
    std::string program;               // argument zero, as the caller named it
    std::string folder;                // working folder, empty: stay
    bool folderRequired = false;       // not run when the folder cannot be entered
    std::vector<std::string> arguments;
    std::vector<char*> argv;
    std::vector<std::string> environment;
    std::vector<char*> envp;
    std::vector<int> sharedFiles;      // the descriptors beyond 0-2 it keeps, ascending
};

// Looks the program up and prepares its exec; false when it is not found.
bool PlanExec(std::string_view program, const std::vector<std::string>& arguments, std::string_view workingFolder,
              ChildEnvironment environment, const std::vector<int>& sharedFiles, ExecPlan* plan) {
    std::optional<std::string> path =
        program.find('/') != std::string_view::npos ? std::optional<std::string>(program) : FindOnPath(program);
    if (!path) return false;
    plan->path = std::move(*path);
    plan->program = std::string(program);
    plan->folder = std::string(workingFolder);
    plan->arguments = arguments;
    plan->argv = ArgumentVector(plan->program, plan->arguments);
    plan->environment = EnvironmentOf(environment);
    for (std::string& variable : plan->environment) plan->envp.push_back(variable.data());
    plan->envp.push_back(nullptr);
    for (const int file : sharedFiles) {
        if (file >= 0) plan->sharedFiles.push_back(file);
    }
    std::sort(plan->sharedFiles.begin(), plan->sharedFiles.end());
    return true;
}

// The forked side's last step: signals as a fresh program expects them (an ignored
// SIGPIPE or SIGCHLD, a blocked signal would otherwise pass through exec), only the
// descriptors it is handed, the folder entered (a failure leaves it where it is, unless
// the folder is required: then it ends), then the program; ends with status 1 when the exec fails.
[[noreturn]] void BecomeProgram(const ExecPlan& plan) {
    struct sigaction defaultAction {};
    defaultAction.sa_handler = SIG_DFL;
    sigemptyset(&defaultAction.sa_mask);
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) (void)sigaction(signalNumber, &defaultAction, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);
    CloseDescriptorsFromThree(plan.sharedFiles.data(), plan.sharedFiles.size());
    if (!plan.folder.empty() && chdir(plan.folder.c_str()) != 0 && plan.folderRequired) _exit(1);
    execve(plan.path.c_str(), plan.argv.data(), plan.envp.data());
    _exit(1);
}

// Collects the end of our child processId, waiting for it; whether it was collected here
// (someone else may have collected it), with its status in *status.
bool Reap(pid_t processId, int* status) {
    pid_t collected;
    do {
        collected = waitpid(processId, status, 0);
    } while (collected < 0 && errno == EINTR);
    return collected == processId;
}

// Waits for the child's end and collects it into *status; whether it was collected here.
// The end is first only looked at (WNOWAIT): until it is collected the process id stays
// the child's, even as a zombie, so a StopChild before that can never reach another
// process that got the id. Once the end is marked under the signalling lock, no signal is
// sent any more, and only then is it collected.
bool CollectEnd(ChildHandle* child, int* status) {
    siginfo_t end;
    while (waitid(P_PID, static_cast<id_t>(child->processId), &end, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
    }
    {
        const std::lock_guard<std::mutex> marking(child->signalling);
        child->ended = true;
    }
    return Reap(child->processId, status);
}

// Waits for the child's end and records it; the handle outlives this thread.
void CollectChild(ChildHandle* child) {
    int status = 0;
    // Without a status to read (someone else collected it) the end still counts as abnormal.
    const bool exited = CollectEnd(child, &status) && WIFEXITED(status);
    child->exitStatus.store(exited ? WEXITSTATUS(status) : 1);
    child->exitStatus.notify_all();
    // A wait in the event loop that does not watch the output (between two blocks of it)
    // learns of the end at once, not when its time is up.
    WakeEventLoop();
}

// Reads once from the pipe what is there, after waiting for it to become readable when
// wait is set. Marks the pipe at its end on end of file or error.
void FillOutput(ChildHandle* child, bool wait) {
    if (child->outputReader < 0) return;
    pollfd readable{child->outputReader, POLLIN, 0};
    if (wait && poll(&readable, 1, -1) == 0) return;
    // Lines already handed out leave the buffer, so it holds at most one unread stretch.
    child->output.erase(0, child->consumed);
    child->consumed = 0;
    char chunk[ReadChunkBytes];
    const ssize_t count = read(child->outputReader, chunk, sizeof chunk);
    if (count > 0) child->output.append(chunk, static_cast<size_t>(count));
    if (count > 0 || (count < 0 && (errno == EAGAIN || errno == EINTR))) return;
    close(child->outputReader);
    child->outputReader = -1;
}

size_t Buffered(const ChildHandle* child) {
    return child->output.size() - child->consumed;
}

// Buffered bytes that ReadChildLine can hand out without waiting: up to the last line
// feed, or all of them once the pipe is at its end. A line still being written does not
// count: a child may take seconds to finish it (unzip ends its "inflating" line only
// when the file is written).
size_t CompleteOutput(const ChildHandle* child) {
    if (child->outputReader < 0) return Buffered(child);
    const size_t lastLineFeed = child->output.rfind('\n');
    if (lastLineFeed == std::string::npos || lastLineFeed < child->consumed) return 0;
    return lastLineFeed + 1 - child->consumed;
}

}  // namespace

std::optional<std::string> FindOnPath(std::string_view program) {
    const char* path = std::getenv("PATH");
    if (path == nullptr) return std::nullopt;
    const std::string_view entries(path);
    size_t start = 0;
    while (start <= entries.size()) {
        size_t end = entries.find(':', start);
        if (end == std::string_view::npos) end = entries.size();
        const std::string_view entry = entries.substr(start, end - start);
        start = end + 1;
        // A relative entry would be checked in our folder and run from the child's.
        if (!entry.starts_with('/')) continue;
        std::string candidate(entry);
        if (candidate.back() != '/') candidate += '/';
        candidate += program;
        struct stat status;
        if (stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode) && access(candidate.c_str(), X_OK) == 0) {
            return candidate;
        }
    }
    return std::nullopt;
}

namespace {

/* In the child of StartChild: a session of its own, input from noInput, output into the
   pipe's writeEnd, the plan's shared files inherited, then the program. */
[[noreturn]] void BecomeCapturedChild(const ExecPlan& plan, int noInput, int writeEnd) {
    // A session of its own: no terminal to ask on, no signal meant for our group.
    setsid();
    dup2(noInput, STDIN_FILENO);
    dup2(writeEnd, STDOUT_FILENO);
    // dup2 onto the same number keeps close-on-exec: clear it on both.
    fcntl(STDIN_FILENO, F_SETFD, 0);
    fcntl(STDOUT_FILENO, F_SETFD, 0);
    // Only this child inherits the shared files: the flag is cleared on its side alone.
    for (const int file : plan.sharedFiles) fcntl(file, F_SETFD, 0);
    BecomeProgram(plan);
}

/* The handle of a child just started, its output read at readEnd without waiting, with a
   thread of its own collecting its end; nullptr, the child stopped and collected, when no
   thread can be started. */
ChildHandle* HandleOfChild(pid_t processId, int readEnd) {
    fcntl(readEnd, F_SETFL, fcntl(readEnd, F_GETFL) | O_NONBLOCK);
    auto* child = new ChildHandle;
    child->processId = processId;
    child->outputReader = readEnd;
    child->earlier = startedChildren;
    startedChildren = child;
    try {
        std::thread(CollectChild, child).detach();
    } catch (const std::system_error&) {
        // Nobody could collect its end: stop it now rather than leave a zombie.
        kill(processId, SIGKILL);
        CollectChild(child);
        close(child->outputReader);
        child->outputReader = -1;
        return nullptr;
    }
    return child;
}

}  // namespace

ChildHandle* StartChild(std::string_view program, const std::vector<std::string>& arguments,
                        std::string_view workingFolder, ChildEnvironment environment,
                        const std::vector<int>& sharedFiles, ChildFolder folderRule) {
    ExecPlan plan;
    if (!PlanExec(program, arguments, workingFolder, environment, sharedFiles, &plan)) return nullptr;
    plan.folderRequired = folderRule == ChildFolder::Required;
    // The child must never wait on our standard input: unzip asks there before it
    // replaces a file, and an open input would keep it waiting for ever.
    const int noInput = open("/dev/null", O_RDONLY | O_CLOEXEC);
    if (noInput < 0) return nullptr;
    int pipeEnds[2];
    if (!OpenClosingPipe(pipeEnds)) {
        close(noInput);
        return nullptr;
    }
    const pid_t processId = fork();
    if (processId == 0) BecomeCapturedChild(plan, noInput, pipeEnds[1]);
    close(noInput);
    close(pipeEnds[1]);
    if (processId < 0) {
        close(pipeEnds[0]);
        return nullptr;
    }
    return HandleOfChild(processId, pipeEnds[0]);
}

void StopChild(ChildHandle* child) {
    // Only until its end is collected is the process id still its own: the collecting
    // thread marks the end under this lock before it collects.
    const std::lock_guard<std::mutex> signalling(child->signalling);
    if (!child->ended) kill(child->processId, SIGKILL);
}

bool ChildRunning(ChildHandle* child) {
    if (CompleteOutput(child) > 0) return true;
    // Waiting for output is the caller's: it waits on ChildOutputDescriptor where it can
    // do other work meanwhile.
    FillOutput(child, false);
    if (Buffered(child) > 0 || child->outputReader >= 0) return true;
    child->exitStatus.wait(-1);
    return false;
}

int ChildOutputDescriptor(const ChildHandle* child) {
    return child->outputReader;
}

size_t PendingOutput(ChildHandle* child) {
    if (CompleteOutput(child) == 0) FillOutput(child, false);
    return CompleteOutput(child);
}

std::vector<std::string> ReadPendingLines(ChildHandle* child) {
    std::vector<std::string> lines;
    // Each of these lines ends before this point, or the output has ended: no read waits.
    const size_t end = child->consumed + CompleteOutput(child);
    while (child->consumed < end) lines.push_back(ReadChildLine(child));
    return lines;
}

std::string ReadChildLine(ChildHandle* child) {
    for (;;) {
        const size_t lineFeed = child->output.find('\n', child->consumed + child->searched);
        if (lineFeed != std::string::npos || child->outputReader < 0) {
            const size_t end = lineFeed != std::string::npos ? lineFeed : child->output.size();
            std::string line = ValidUtf8(std::string_view(child->output).substr(child->consumed, end - child->consumed));
            child->consumed = lineFeed != std::string::npos ? end + 1 : end;
            child->searched = 0;
            return line;
        }
        child->searched = child->output.size() - child->consumed;
        FillOutput(child, true);
    }
}

int32_t ChildExitStatus(const ChildHandle* child) {
    return child->exitStatus.load();
}

bool LaunchDetached(std::string_view program, const std::vector<std::string>& arguments, std::string_view workingFolder) {
    ExecPlan plan;
    if (!PlanExec(program, arguments, workingFolder, ChildEnvironment::Ours, {}, &plan)) {
        errno = ENOENT;
        return false;
    }
    const pid_t launched = SpawnInNewSession(plan.path, plan.argv.data(), plan.envp.data(), plan.folder);
    if (launched < 0) return false;
    // A child of ours: collected when it ends, so that no zombie of it stays while we run.
    // Without a thread to wait, it is left to the system, which collects it after our end.
    try {
        std::thread([launched] {
            int status = 0;
            (void)Reap(launched, &status);
        }).detach();
    } catch (const std::system_error&) {
    }
    return true;
}
