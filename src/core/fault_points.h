// Fault points: named places after each file-system step of the installation where a test
// build can end the run hard, hold it, or make the step fail, so that tests can show what
// the next run finds there. A build without tests compiles none of it: every call is empty.
//
// A test build reads, once, from the environment (a STEP is the name of a FaultStep below):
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
// Any other TALVEN_FAULT_ variable, or a step of no known name, ends the run at start-up.
// A test build started through LaunchServices ("open"), which hands it no environment of
// the caller's, first takes NAME=VALUE lines of the file test-environment.txt beside its
// bundle into its environment (HOME, for one, so that it finds its sandbox).
#pragma once

#include <initializer_list>
#include <string>

// The steps a test can name, in the order a run reaches them; the code names its step
// with one of these, so that a step that is not there does not compile.
enum class FaultStep {
    DownloadFileMade,     // the download's file created
    DownloadTransferred,  // the download's bytes all written
    Downloaded,           // the download judged, before the installation
    StagingMade,          // the staging folder made and marked
    Unpacking,            // a line of the unpacker's output read
    UnpackerEnded,        // the unpacker's end collected
    Unpacked,             // the unpacker's exit status judged
    Signature,            // the staged bundle's code signature (fails only)
    Checked,              // the staged bundle checked
    Flushing,             // the staged bundle's flush under way (on its worker)
    Flushed,              // the staged bundle flushed
    Swap,                 // the swap as a whole (fails only)
    PlaceNoted,           // what lies at the launcher's name noted
    Exchanged,            // the two bundles exchanged in one step
    Aside,                // the old bundle renamed aside
    In,                   // the new bundle renamed in
    PutBack,              // the old bundle renamed back (fails only)
    OtherEntriesPlaced,   // the archive's other top-level entries placed
    SwapFlush,            // the swap's flush (fails or is left out only)
    SwapFlushed,          // the swap flushed
    OldBundleRemoved,     // the old bundle removed
    EarlyWriteBack,       // an early write-back's failure (left out only: dropped)
};

#if TALVEN_FAULT_POINTS

// Reached after step: ends or holds the run there when the test asked for it; otherwise
// returns at once. A step reached on a worker ("flushing") holds only that thread, while
// the main thread serves the windows.
void FaultPoint(FaultStep step);

// True when the test asked for step to fail.
bool FaultInjected(FaultStep step);

// True when the test asked for the swap by two renames.
bool TwoRenameSwapForced();

// True when the test asked for the flush of step to be left out.
bool FlushSkipped(FaultStep step);
// The milliseconds after which the test gives the consent; -1: it does not.
int ConsentDelayByTest();

// Sets the variables of test-environment.txt beside the bundle, whose Contents folder is
// contents; nothing when there is no such file. Called by start-up before anything reads
// the environment.
void ReadTestEnvironment(const std::string& contents);

// Returns when every TALVEN_FAULT_ variable of the environment is one of those above and
// names only known steps; otherwise writes the bad name and the known ones to standard
// error and ends the process with status 2. Start-up calls it before anything changes.
void CheckFaultRequests();

// The name of step in the environment ("staging made").
const char* FaultStepName(FaultStep step);

// The step of that name; false, step untouched, when no step has it.
bool FaultStepNamed(const std::string& name, FaultStep* step);

// A variable of a test's environment: "TALVEN_FAULT_HOLD=staging made,unpacker ended".
std::string FaultSetting(const char* variable, std::initializer_list<FaultStep> steps);

#else

inline void FaultPoint(FaultStep) {}
inline bool FaultInjected(FaultStep) {
    return false;
}
inline bool TwoRenameSwapForced() {
    return false;
}
inline bool FlushSkipped(FaultStep) {
    return false;
}
inline int ConsentDelayByTest() {
    return -1;
}
inline void ReadTestEnvironment(const std::string&) {}
inline void CheckFaultRequests() {}

#endif
