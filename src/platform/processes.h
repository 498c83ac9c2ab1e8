// The children the program starts and its own process: pipes, the descriptors a child is
// handed, the start of a child, the claim on the processors, the signals that ask the run to
// end. One file per system defines what differs (system/processes_linux.cpp,
// system/processes_macos.cpp); the start of a child (system/session_spawn.cpp) and the end
// signals (system/end_signals.cpp) are the same on every POSIX system.
#pragma once

#include <sys/types.h>

#include <cstddef>
#include <string>

// Makes a pipe whose two ends are closed on exec. False when none can be made.
bool OpenClosingPipe(int ends[2]);

// For a forked child just before exec: closes every descriptor from 3 up but the count
// descriptors in keep (ascending), so that the program gets nothing it was not handed.
// Async-signal-safe; what cannot be closed stays (a descriptor that is not open needs
// nothing).
void CloseDescriptorsFromThree(const int* keep, size_t count);

// Starts the program at path with the argument vector argv and the environment envp
// (each ending with nullptr) as a child of ours in a session of its own (posix_spawn with
// POSIX_SPAWN_SETSID: no copy of this process is made, safe from any thread), with every
// signal at its default disposition and none blocked, our standard streams and no other
// descriptor of ours, in folder when it is not empty. Its process id, which the caller
// collects; -1 with errno the system's reason when it could not be started (a folder it
// cannot enter and an exec that fails included), and then nothing runs.
pid_t SpawnInNewSession(const std::string& path, char* const argv[], char* const envp[], const std::string& folder);

// Lowers the calling thread's claim on the processors below the main thread's, for work
// whose progress a window shows (the download's worker): when the processors are busy,
// the windows are served first. Linux: a higher nice value for this thread alone; macOS:
// the utility quality of service, Apple's class for work with a progress bar.
void YieldToWindows();

// From now on SIGTERM, SIGINT and SIGHUP only ask the run to end: EndRequested becomes
// true, EndRequestDescriptor readable and wake (when not nullptr; it must be safe in a
// signal handler) is called, whichever thread the signal meets; what the toolkit had set
// for them is replaced. Called on the main thread, after the toolkit is prepared.
void CatchEndSignals(void (*wake)());

// True once one of those signals has arrived.
bool EndRequested();

// A descriptor that becomes readable once an end is requested, for a waiting toolkit to
// watch (never read it); -1 before CatchEndSignals or when no pipe could be made.
int EndRequestDescriptor();
