// Stands in for a system program ("open", a detached helper): appends what it was given
// to the file named by TALVEN_RECORD, a line per item:
//   start <monotonic milliseconds>   cwd <folder>   parent <pid>   pid <pid>   arg <argument>…
// then, after TALVEN_RECORD_DELAY milliseconds (if set), "done".
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <string>

int main(int argc, char** argv) {
    timespec now;
    clock_gettime(CLOCK_MONOTONIC, &now);
    const char* recordPath = std::getenv("TALVEN_RECORD");
    if (recordPath == nullptr) return 2;
    FILE* record = std::fopen(recordPath, "a");
    if (record == nullptr) return 2;
    char folder[4096];
    std::fprintf(record, "start %.3f\n", now.tv_sec * 1000.0 + now.tv_nsec / 1e6);
    std::fprintf(record, "cwd %s\n", getcwd(folder, sizeof folder) != nullptr ? folder : "?");
    std::fprintf(record, "parent %d\npid %d\n", static_cast<int>(getppid()), static_cast<int>(getpid()));
    for (int i = 1; i < argc; ++i) std::fprintf(record, "arg %s\n", argv[i]);
    std::fflush(record);
    if (const char* delay = std::getenv("TALVEN_RECORD_DELAY")) usleep(static_cast<useconds_t>(std::atoi(delay)) * 1000);
    std::fprintf(record, "done\n");
    std::fclose(record);
    return 0;
}
