// Test helpers of the publisher's tools' tests: a tool run through the shell, its output,
// and a file read whole.
#pragma once

#include <sys/wait.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>

struct Output {
    int status = -1;   // the exit status; -1 when it did not exit by itself or could not be run
    std::string text;  // standard output (a command line ending "2>&1" gets both streams)
};

/* Runs a shell command line; its exit status and standard output. */
inline Output RunCommand(const std::string& command) {
    Output output;
    FILE* pipe = popen(command.c_str(), "r");
    if (pipe == nullptr) return output;
    char buffer[4096];
    size_t got = 0;
    while ((got = fread(buffer, 1, sizeof buffer, pipe)) > 0) output.text.append(buffer, got);
    const int status = pclose(pipe);
    output.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return output;
}

inline std::string ReadAll(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}
