// What every tool of the publisher's (and the local service) answers alike: --help and
// -h print the usage on standard output, --version the project's version, each with
// status 0; a usage error prints the usage on standard error with status 2.
#pragma once

// Status of a tool whose command line is wrong.
inline constexpr int UsageErrorStatus = 2;

// When the only argument is --help, -h or --version: prints the answer on standard
// output and returns true (the tool then ends with status 0). Otherwise prints nothing
// and returns false; an option of the tool's own that is named --version (with its value)
// is not taken for the question.
bool AnsweredHelpOrVersion(int argc, char** argv, const char* name, const char* usage);

// Prints name, ": " and the usage on standard error; returns UsageErrorStatus.
int UsageError(const char* name, const char* usage);
