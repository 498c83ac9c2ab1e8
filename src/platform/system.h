// What the program needs of the operating system beyond plain POSIX. One file per
// system defines all of these (system/system_linux.cpp, system/system_macos.cpp); the
// build links the one for the system it builds for. Nothing above the platform layer
// calls a system-specific routine directly.
#pragma once

#include <string>

// Absolute path of the running executable; empty when it cannot be had.
std::string ExecutablePath();

// Swaps the two existing entries in one step (same file system). True on success.
// False with errno set when it fails; errno ENOSYS or EINVAL says the system or the
// file system has no atomic exchange, and the caller may fall back to two renames.
bool ExchangePaths(const std::string& first, const std::string& second);

// Makes a pipe whose two ends are closed on exec. False when none can be made.
bool OpenClosingPipe(int ends[2]);

// Renames from to to only when nothing at all is at to, in one step. True on success.
// False with errno set when it fails: EEXIST when something is there; ENOSYS, EINVAL or
// ENOTSUP when the system or the file system cannot rename without replacing, and then
// nothing was renamed.
bool RenameWithoutReplacing(const std::string& from, const std::string& to);

// For a forked child just before exec: closes every descriptor from 3 up but keep (-1:
// none), so that the program gets nothing it was not handed. Async-signal-safe; what
// cannot be closed stays (a descriptor that is not open needs nothing).
void CloseDescriptorsFromThree(int keep);

// The run log's file in the platform's place for an application's logs; empty when no
// home folder can be found.
std::string RunLogPath();

// The value of the longest leading part of text that strtod reads in the "C" locale
// (white space, sign, digits with one point, exponent, hexadecimal forms, inf, nan),
// whatever the process's locale; 0 when no leading part is a number.
double ReadCNumber(const char* text);

// value in plain decimal notation with exactly `decimals` digits after a "." (correctly
// rounded), whatever the process's locale; empty when value is not finite.
std::string WriteCFixed(double value, int decimals);
