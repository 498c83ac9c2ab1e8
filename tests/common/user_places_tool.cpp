// Prints where the program keeps the user's files for the environment it is started with,
// by the program's own routines, so that tests outside C++ ask instead of spelling a path:
//   user_places
// prints "state-folder PATH" and "run-log PATH", one a line (an empty PATH: none).
#include <cstdio>

#include "platform/places.h"

int main() {
    std::printf("state-folder %s\nrun-log %s\n", StateFolder().c_str(), RunLogPath().c_str());
    return 0;
}
