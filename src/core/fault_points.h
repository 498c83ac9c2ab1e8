// Fault points: named places after each file-system step of the installation where a test
// build can end the run hard, hold it, or make the step fail, so that tests can show what
// the next run finds there. A build without tests compiles none of it: every call is empty.
//
// A test build reads, once, from the environment:
//   TALVEN_FAULT_KILL=STEP        the process kills itself with SIGKILL at STEP
//   TALVEN_FAULT_HOLD=STEP,STEP   the first time at each of those steps, creates the file
//                                 TALVEN_FAULT_HOLD_FILE and waits while it exists
//   TALVEN_FAULT_FAIL=STEP,STEP   those steps fail as if the system had refused them
//                                 ("signature": the new bundle's code signature is refused)
//   TALVEN_TWO_RENAME_SWAP=1      the swap uses two renames even where the file system
//                                 can exchange two entries in one step
//   TALVEN_FAULT_NO_FLUSH=STEP    the flushes of those steps (as TALVEN_FAULT_FAIL) are left
//                                 out as if they had held, to show what they are for;
//                                 "early write-back": its failures are dropped
//   TALVEN_FAULT_CONSENT=MS       the consent is given for the player MS milliseconds into
//                                 the wait for it, the windows served meanwhile: a run no
//                                 one can click in (a smoke run on a Mac)
// A test build started through LaunchServices ("open"), which hands it no environment of
// the caller's, first takes NAME=VALUE lines of the file test-environment.txt beside its
// bundle into its environment (HOME, for one, so that it finds its sandbox).
#pragma once

#include <string>

#if TALVEN_FAULT_POINTS

// Reached after step: ends or holds the run there when the test asked for it; otherwise
// returns at once. A step reached on a worker ("flushing") holds only that thread, while
// the main thread serves the windows.
void FaultPoint(const char* step);

// True when the test asked for step to fail.
bool FaultInjected(const char* step);

// True when the test asked for the swap by two renames.
bool TwoRenameSwapForced();

// True when the test asked for the flush of step to be left out.
bool FlushSkipped(const char* step);
// The milliseconds after which the test gives the consent; -1: it does not.
int ConsentDelayByTest();

// Sets the variables of test-environment.txt beside the bundle, whose Contents folder is
// contents; nothing when there is no such file. Called by start-up before anything reads
// the environment.
void ReadTestEnvironment(const std::string& contents);

#else

inline void FaultPoint(const char*) {}
inline bool FaultInjected(const char*) {
    return false;
}
inline bool TwoRenameSwapForced() {
    return false;
}
inline bool FlushSkipped(const char*) {
    return false;
}
inline int ConsentDelayByTest() {
    return -1;
}
inline void ReadTestEnvironment(const std::string&) {}

#endif
