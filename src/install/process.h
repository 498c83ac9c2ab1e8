// Child processes with captured output, detached programs, and the argument syntax.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

struct ChildHandle;  // one started child; never released (install/process.cpp)

// The arguments of an argument text: space, tab and line feed separate; a double quote
// at an argument's start runs to the next one; no escape character.
std::vector<std::string> SplitArgumentText(std::string_view text);

// The first executable file named program along PATH (empty entries skipped);
// nullopt when PATH is unset or nothing fits.
std::optional<std::string> FindOnPath(std::string_view program);

// Starts program (looked up along PATH) with the split argumentText, in workingFolder
// when it is not empty, standard output to a pipe, standard input /dev/null.
// nullptr when it cannot be found or started. A thread collects its end.
ChildHandle* StartChild(std::string_view program, std::string_view argumentText, std::string_view workingFolder);

// True while output remains unread or the pipe is open; then waits until the child's
// end is collected and answers false. Waits a few milliseconds for output at most.
bool ChildRunning(ChildHandle* child);

// Bytes of output ready to be read; never waits.
size_t PendingOutput(ChildHandle* child);

// The next output line as UTF-8, without its line feed (a carriage return stays);
// waits for more output when needed. No length limit.
std::string ReadChildLine(ChildHandle* child);

// The child's exit status: -1 until its end is collected, 1 after a signal, else its code.
int32_t ChildExitStatus(const ChildHandle* child);

// Starts program as no child of ours (no zombie; it outlives the installer).
// False when it cannot be found or its process cannot be created.
bool LaunchDetached(std::string_view program, std::string_view argumentText, std::string_view workingFolder);
