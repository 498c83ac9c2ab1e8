// Fault points of test builds: what the environment asks for, read once.
#include "core/fault_points.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <algorithm>
#include <bitset>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>

extern char** environ;

namespace {

// Each step's name in the environment, one row a step in the order of FaultStep.
struct StepName {
    FaultStep step;
    const char* name;
};
constexpr StepName stepNames[] = {
    {FaultStep::DownloadFileMade, "download file made"},
    {FaultStep::DownloadTransferred, "download transferred"},
    {FaultStep::Downloaded, "downloaded"},
    {FaultStep::StagingMade, "staging made"},
    {FaultStep::Unpacking, "unpacking"},
    {FaultStep::UnpackerEnded, "unpacker ended"},
    {FaultStep::Unpacked, "unpacked"},
    {FaultStep::Signature, "signature"},
    {FaultStep::Checked, "checked"},
    {FaultStep::Flushing, "flushing"},
    {FaultStep::Flushed, "flushed"},
    {FaultStep::Swap, "swap"},
    {FaultStep::PlaceNoted, "place noted"},
    {FaultStep::Exchanged, "exchanged"},
    {FaultStep::Aside, "aside"},
    {FaultStep::In, "in"},
    {FaultStep::PutBack, "put back"},
    {FaultStep::OtherEntriesPlaced, "other entries placed"},
    {FaultStep::SwapFlush, "swap flush"},
    {FaultStep::SwapFlushed, "swap flushed"},
    {FaultStep::OldBundleRemoved, "old bundle removed"},
    {FaultStep::EarlyWriteBack, "early write-back"},
};

// The table is indexed by the step itself, so every step must have its row in its place.
constexpr bool EveryStepInItsRow() {
    for (size_t row = 0; row < std::size(stepNames); ++row) {
        if (static_cast<size_t>(stepNames[row].step) != row) return false;
    }
    return std::size(stepNames) == static_cast<size_t>(FaultStep::EarlyWriteBack) + 1;
}
static_assert(EveryStepInItsRow(), "each FaultStep has one name, in the order of the enum");

constexpr const char* knownVariables[] = {"TALVEN_FAULT_KILL", "TALVEN_FAULT_HOLD", "TALVEN_FAULT_HOLD_FILE",
                                          "TALVEN_FAULT_FAIL", "TALVEN_FAULT_NO_FLUSH", "TALVEN_FAULT_CONSENT"};

using StepSet = std::bitset<std::size(stepNames)>;

struct FaultRequests {
    std::optional<FaultStep> kill;  // step at which the run kills itself
    StepSet hold;                   // steps at which the run waits
    std::string holdFile;           // made at the hold, waited on while it exists
    StepSet fail;                   // steps that fail
    StepSet noFlush;                // steps whose flush is left out
    bool twoRenameSwap;
    std::string consentDelay;  // milliseconds, as text; empty: no consent given
};

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

/* Ends a test run whose environment asks for what no fault point offers. */
[[noreturn]] void EndForUnknown(const std::string& what, const std::string& known) {
    std::fprintf(stderr, "fault points: %s; known: %s\n", what.c_str(), known.c_str());
    _exit(2);
}

std::string KnownSteps() {
    std::string known;
    for (const StepName& row : stepNames) known += (known.empty() ? "\"" : ", \"") + std::string(row.name) + "\"";
    return known;
}

std::string KnownVariables() {
    std::string known;
    for (const char* variable : knownVariables) known += (known.empty() ? "" : ", ") + std::string(variable);
    return known;
}

FaultStep StepOf(const char* variable, const std::string& name) {
    FaultStep step{};
    if (!FaultStepNamed(name, &step)) {
        EndForUnknown(std::string(variable) + " names no step \"" + name + "\"", KnownSteps());
    }
    return step;
}

/* The steps of a variable that lists them separated by commas. */
StepSet StepsIn(const char* variable) {
    StepSet steps;
    const std::string list = Variable(variable);
    for (size_t start = 0; start <= list.size();) {
        const size_t comma = std::min(list.find(',', start), list.size());
        const std::string name = list.substr(start, comma - start);
        if (!name.empty()) steps.set(static_cast<size_t>(StepOf(variable, name)));
        start = comma + 1;
    }
    return steps;
}

std::optional<FaultStep> OneStepIn(const char* variable) {
    const std::string name = Variable(variable);
    if (name.empty()) return std::nullopt;
    return StepOf(variable, name);
}

const FaultRequests& Requests() {
    static const FaultRequests requests{OneStepIn("TALVEN_FAULT_KILL"),     StepsIn("TALVEN_FAULT_HOLD"),
                                        Variable("TALVEN_FAULT_HOLD_FILE"), StepsIn("TALVEN_FAULT_FAIL"),
                                        StepsIn("TALVEN_FAULT_NO_FLUSH"),   Variable("TALVEN_TWO_RENAME_SWAP") == "1",
                                        Variable("TALVEN_FAULT_CONSENT")};
    return requests;
}

bool Requested(const StepSet& steps, FaultStep step) {
    return steps.test(static_cast<size_t>(step));
}

}  // namespace

void FaultPoint(FaultStep step) {
    const FaultRequests& requests = Requests();
    if (requests.kill == step) kill(getpid(), SIGKILL);
    if (requests.holdFile.empty() || !Requested(requests.hold, step)) return;
    {
        // A step reached many times (a line of output) holds once; steps are reached on
        // the main thread and on workers.
        static std::mutex lock;
        static StepSet held;  // each step held so far
        const std::lock_guard<std::mutex> guard(lock);
        if (Requested(held, step)) return;
        held.set(static_cast<size_t>(step));
    }
    const int made = open(requests.holdFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (made >= 0) close(made);
    while (access(requests.holdFile.c_str(), F_OK) == 0) usleep(10000);
}

bool FaultInjected(FaultStep step) {
    return Requested(Requests().fail, step);
}

bool FlushSkipped(FaultStep step) {
    return Requested(Requests().noFlush, step);
}

bool TwoRenameSwapForced() {
    return Requests().twoRenameSwap;
}

int ConsentDelayByTest() {
    const std::string& delay = Requests().consentDelay;
    if (delay.empty() || delay.find_first_not_of("0123456789") != std::string::npos || delay.size() > 6) return -1;
    return std::stoi(delay);
}

void ReadTestEnvironment(const std::string& contents) {
    std::ifstream file(contents + "/../../test-environment.txt");
    std::string line;
    while (std::getline(file, line)) {
        const size_t equals = line.find('=');
        if (equals == 0 || equals == std::string::npos) continue;
        setenv(line.substr(0, equals).c_str(), line.substr(equals + 1).c_str(), 1);
    }
}

void CheckFaultRequests() {
    constexpr const char prefix[] = "TALVEN_FAULT_";
    for (char** entry = environ; *entry != nullptr; ++entry) {
        if (std::strncmp(*entry, prefix, std::size(prefix) - 1) != 0) continue;
        const std::string name(*entry, std::strcspn(*entry, "="));
        const auto known = [&name](const char* variable) { return name == variable; };
        if (std::none_of(std::begin(knownVariables), std::end(knownVariables), known)) {
            EndForUnknown("no variable " + name, KnownVariables());
        }
    }
    (void)Requests();  // reads every step named, ending the run at one it does not know
}

const char* FaultStepName(FaultStep step) {
    return stepNames[static_cast<size_t>(step)].name;
}

bool FaultStepNamed(const std::string& name, FaultStep* step) {
    for (const StepName& row : stepNames) {
        if (name != row.name) continue;
        *step = row.step;
        return true;
    }
    return false;
}

std::string FaultSetting(const char* variable, std::initializer_list<FaultStep> steps) {
    std::string setting = std::string(variable) + "=";
    const char* separator = "";
    for (const FaultStep step : steps) {
        setting += separator;
        setting += FaultStepName(step);
        separator = ",";
    }
    return setting;
}
