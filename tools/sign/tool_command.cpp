// The command-line conventions shared by the tools.
#include "tool_command.h"

#include <cstdio>
#include <string_view>

#include "core/settings.h"

bool AnsweredHelpOrVersion(int argc, char** argv, const char* name, const char* usage) {
    if (argc != 2) return false;
    const std::string_view argument = argv[1];
    if (argument == "--help" || argument == "-h") {
        std::printf("usage: %s\n", usage);
        return true;
    }
    if (argument == "--version") {
        std::printf("%s %s\n", name, ProgramVersion);
        return true;
    }
    return false;
}

int UsageError(const char* name, const char* usage) {
    std::fprintf(stderr, "%s: wrong command line\nusage: %s\n", name, usage);
    return UsageErrorStatus;
}
