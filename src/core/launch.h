// Launch parameters and the version rule.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Keeps the process's arguments for LaunchParameter; called once by start-up.
void KeepProcessArguments(int argc, char** argv);

// The launch parameter at index: the arguments after the program's path, in order,
// without the first one that begins with "-psn_". Empty text for an index out of range.
std::string LaunchParameter(int32_t index);

// A version text as a number: "+Infinity", "-Infinity", "NaN" in any case; otherwise
// the longest leading part that C-locale strtod reads from the text narrowed to bytes
// (at most 1023), 0 when none. Independent of the process's locale.
double VersionValue(std::string_view text);
