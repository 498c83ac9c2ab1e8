// The launcher of the demo client: it says that it started, so that a person or a test
// sees the hand-off arrive. TALVEN_LAUNCHER_LOG names a file that gets one line a start.
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    const char* log = std::getenv("TALVEN_LAUNCHER_LOG");
    if (log != nullptr) {
        if (FILE* file = std::fopen(log, "a")) {
            std::fprintf(file, "TalvenLauncher started: %s\n", argv[0]);
            std::fclose(file);
        }
    }
    std::printf("TalvenLauncher started with %d argument(s)\n", argc - 1);
    return 0;
}
