// Fault points of test builds: what the environment asks for, read once.
#include "core/fault_points.h"

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>
#include <mutex>
#include <string>

namespace {

struct FaultRequests {
    std::string kill;      // step at which the run kills itself
    std::string hold;      // ",step,step," of the steps at which the run waits
    std::string holdFile;  // made at the hold, waited on while it exists
    std::string fail;      // ",step,step," of the steps that fail
    std::string noFlush;   // ",step,step," of the steps whose flush is left out
    bool twoRenameSwap;
    std::string consentDelay;  // milliseconds, as text; empty: no consent given
};

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value == nullptr ? std::string() : std::string(value);
}

const FaultRequests& Requests() {
    static const FaultRequests requests{Variable("TALVEN_FAULT_KILL"), "," + Variable("TALVEN_FAULT_HOLD") + ",",
                                        Variable("TALVEN_FAULT_HOLD_FILE"), "," + Variable("TALVEN_FAULT_FAIL") + ",",
                                        "," + Variable("TALVEN_FAULT_NO_FLUSH") + ",",
                                        Variable("TALVEN_TWO_RENAME_SWAP") == "1", Variable("TALVEN_FAULT_CONSENT")};
    return requests;
}

}  // namespace

void FaultPoint(const char* step) {
    const FaultRequests& requests = Requests();
    if (requests.kill == step) kill(getpid(), SIGKILL);
    const std::string listed = "," + std::string(step) + ",";
    if (requests.holdFile.empty() || requests.hold.find(listed) == std::string::npos) return;
    {
        // A step reached many times (a line of output) holds once; steps are reached on
        // the main thread and on workers.
        static std::mutex lock;
        static std::string held;  // ",step," of each step held so far
        const std::lock_guard<std::mutex> guard(lock);
        if (held.find(listed) != std::string::npos) return;
        held += listed;
    }
    const int made = open(requests.holdFile.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    if (made >= 0) close(made);
    while (access(requests.holdFile.c_str(), F_OK) == 0) usleep(10000);
}

bool FaultInjected(const char* step) {
    return Requests().fail.find("," + std::string(step) + ",") != std::string::npos;
}

bool FlushSkipped(const char* step) {
    return Requests().noFlush.find("," + std::string(step) + ",") != std::string::npos;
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
