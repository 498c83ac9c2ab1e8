// Child processes with captured output, and detached programs. Arguments go to a program
// as a list, each exactly as given.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// One started child with its captured output. Handles are never released: each lives,
// with its waiting thread's result, until the process ends. Main thread only.
struct ChildHandle;

// The first executable regular file named program along PATH, links followed; entries
// that are empty or not absolute (which would depend on the current folder) are skipped.
// nullopt when PATH is unset or nothing fits.
std::optional<std::string> FindOnPath(std::string_view program);

// The environment a child is started with.
enum class ChildEnvironment {
    // Only PATH of the system's program folders and LC_ALL=C: a tool's behaviour then
    // depends on nothing the user has set.
    Fixed,
    // Ours, less UNZIP, UNZIPOPT, ZIPINFO and ZIPINFOOPT, from which the unpacker takes
    // options: a program of the user's own gets the user's settings.
    Ours,
};

// Starts program (a path when it holds a "/", else looked up by FindOnPath; argument
// zero is program as given) with the arguments and the environment, in workingFolder
// when it is not empty and can be entered (else as folderRule says), standard output to a pipe, standard input
// /dev/null, standard error ours, in a session of its own (no terminal), with every
// signal at its default disposition and none blocked. Of our descriptors beyond the
// standard three it gets only those in sharedFiles (a -1 there is skipped), each under
// its own number: a file it is to read, or a lock it is to hold with us, and on past our
// end (a flock belongs to the open file, which the child then shares). They stay
// close-on-exec in our other children. On success the child runs and a thread of its own
// collects its end; when the child's exec fails it ends with status 1. nullptr when the
// program is not found or no pipe or process can be made: nothing was started and
// nothing is left open.
// What a child does when its working folder cannot be entered.
enum class ChildFolder {
    EnteredWhenItCan,  // it runs in ours
    Required,          // it ends with status 1 unstarted: its arguments name paths inside the folder
};

ChildHandle* StartChild(std::string_view program, const std::vector<std::string>& arguments,
                        std::string_view workingFolder, ChildEnvironment environment,
                        const std::vector<int>& sharedFiles = {},
                        ChildFolder folderRule = ChildFolder::EnteredWhenItCan);

// Stops a child that is still running (SIGKILL to it); its end is collected as any other.
// The signal can only ever reach the child: its end is collected only after the signal
// can no longer be sent. Safe on any thread.
void StopChild(ChildHandle* child);

// Reads what output is there, without waiting for more. True while output remains unread
// or the pipe is open. Once the pipe is at its end and all output is read, it waits for the
// child's end to be collected (by the thread StartChild left waiting for it), with no time
// limit, and then answers false: a child that closed its output as it ended takes no time
// there, but one that closed it and runs on keeps the caller waiting until it ends
// (StopChild from another thread ends it).
bool ChildRunning(ChildHandle* child);

// The pipe's read end, to wait on until more output (or its end) arrives; -1 once the
// pipe is at its end. Reading stays with the calls here.
int ChildOutputDescriptor(const ChildHandle* child);

// Bytes of output that ReadChildLine can hand out without waiting (complete lines, or the
// last line once the output has ended), after reading what the pipe holds; never waits.
// 0 while only part of a line has arrived.
size_t PendingOutput(ChildHandle* child);

// The next output line as valid UTF-8 (invalid bytes become U+FFFD), without its line
// feed (a carriage return stays); the last line may lack the line feed. Waits for more
// output when needed; empty when the output is exhausted. No length limit.
std::string ReadChildLine(ChildHandle* child);

// Every line that PendingOutput counts, in order, each as ReadChildLine hands it out;
// reads nothing more from the pipe and never waits. Empty when nothing is pending.
std::vector<std::string> ReadPendingLines(ChildHandle* child);

// The child's exit status: -1 until its end is collected, 1 after a signal, else its code.
int32_t ChildExitStatus(const ChildHandle* child);

// Hands off to program, found and given its arguments as StartChild does, with our
// standard streams, ChildEnvironment::Ours, no descriptor beyond the standard three, every
// signal at its default and none blocked, in a session of its own, started by
// SpawnInNewSession (no copy of this process is made, so it is safe from any thread) in
// workingFolder when it is not empty. It is a child of ours that a thread of its own
// collects when it ends (none left as a zombie while we run) and that outlives the
// installer, the system then collecting it. True when it was started, its exec included;
// false, errno the system's reason, when it is not found (ENOENT) or could not be started
// (a working folder it cannot enter included).
bool LaunchDetached(std::string_view program, const std::vector<std::string>& arguments, std::string_view workingFolder);
