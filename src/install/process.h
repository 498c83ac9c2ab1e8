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

// The first executable regular file named program along PATH, links followed, empty
// entries skipped; nullopt when PATH is unset or nothing fits.
std::optional<std::string> FindOnPath(std::string_view program);

// Starts program (looked up along PATH; argument zero is program as given) with the
// arguments, in workingFolder when it is not empty and can be entered, standard output
// to a pipe, standard input /dev/null, standard error, process group and environment ours.
// sharedFile, when not -1, is an open descriptor the child inherits under the same number
// (it stays close-on-exec in our other children). On success the child runs and a thread
// of its own collects its end; when the child's exec fails it ends with status 1. nullptr
// when the program is not on PATH or no pipe or process can be made: nothing was started
// and nothing is left open.
ChildHandle* StartChild(std::string_view program, const std::vector<std::string>& arguments,
                        std::string_view workingFolder, int sharedFile = -1);

// Reads what output is there, without waiting for more. True while output remains unread
// or the pipe is open; false once the pipe is at its end, all output is read and the
// child's end has been collected (it waits for that).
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

// Starts program, looked up and given its arguments and folder as StartChild does but
// with our standard streams, in a new session and as no child of ours: it leaves no
// zombie and outlives the installer. True when its process was created (a failing exec
// is not seen); false when it is not on PATH or no process could be made.
bool LaunchDetached(std::string_view program, const std::vector<std::string>& arguments, std::string_view workingFolder);
