// Stands in for a system program ("open", a detached helper): appends what it was given
// to the file named by TALVEN_RECORD, a line per item:
//   start <monotonic milliseconds>   cwd <folder>   parent <pid>   pid <pid>
//   session <session id>   arg <argument>…   env <NAME=value>… (TALVEN_*, UNZIP*, ZIPINFO*)
//   descriptor <number>… (open ones from 3 up)   ignored <signal>…   blocked <signal>…
// then, after TALVEN_RECORD_DELAY milliseconds (if set), "done".
#include <signal.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

extern char** environ;

int main(int argc, char** argv) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    // Before the record is opened, which takes a descriptor of its own.
    std::vector<int> descriptors;
    for (int descriptor = 3; descriptor < 1024; ++descriptor) {
        if (fcntl(descriptor, F_GETFD) >= 0) descriptors.push_back(descriptor);
    }
    const char* recordPath = std::getenv("TALVEN_RECORD");
    if (recordPath == nullptr) return 2;
    FILE* record = std::fopen(recordPath, "a");
    if (record == nullptr) return 2;
    char folder[4096];
    std::fprintf(record, "start %.3f\n", now.tv_sec * 1000.0 + now.tv_nsec / 1e6);
    std::fprintf(record, "cwd %s\n", getcwd(folder, sizeof folder) != nullptr ? folder : "?");
    std::fprintf(record, "parent %d\npid %d\n", static_cast<int>(getppid()), static_cast<int>(getpid()));
    std::fprintf(record, "session %d\n", static_cast<int>(getsid(0)));
    for (int i = 1; i < argc; ++i) std::fprintf(record, "arg %s\n", argv[i]);
    for (char** variable = environ; *variable != nullptr; ++variable) {
        for (const char* prefix : {"TALVEN_", "UNZIP", "ZIPINFO"}) {
            if (std::strncmp(*variable, prefix, std::strlen(prefix)) == 0) std::fprintf(record, "env %s\n", *variable);
        }
    }
    for (const int descriptor : descriptors) std::fprintf(record, "descriptor %d\n", descriptor);
    sigset_t blocked;
    sigprocmask(SIG_SETMASK, nullptr, &blocked);
    for (int signalNumber = 1; signalNumber < NSIG; ++signalNumber) {
        struct sigaction action;
        if (sigaction(signalNumber, nullptr, &action) == 0 && action.sa_handler == SIG_IGN) {
            std::fprintf(record, "ignored %d\n", signalNumber);
        }
        if (sigismember(&blocked, signalNumber) == 1) std::fprintf(record, "blocked %d\n", signalNumber);
    }
    std::fflush(record);
    if (const char* delay = std::getenv("TALVEN_RECORD_DELAY")) usleep(static_cast<useconds_t>(std::atoi(delay)) * 1000);
    std::fprintf(record, "done\n");
    std::fclose(record);
    return 0;
}
