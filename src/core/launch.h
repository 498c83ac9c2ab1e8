// Launch parameters and the version rule.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

// Keeps the process's arguments for LaunchParameter, and the current folder for
// AbsoluteFolder (none when it cannot be had); called once by start-up before it
// changes the current folder.
void KeepProcessArguments(int argc, char** argv);

// The launch parameter at index: the arguments after the program's path, in order,
// without the first one that begins with "-psn_", each the very bytes the system gave
// (paths among them need not be UTF-8). Empty text for an index out of range.
std::string LaunchParameter(int32_t index);

// The folder as an absolute path with exactly one final "/": a relative one is taken
// inside the folder kept by KeepProcessArguments. The bytes are kept as they are, and
// "." and ".." are left to the system. Empty when the folder is relative and no current
// folder was kept.
std::string AbsoluteFolder(std::string_view folder);

// A version text as a number: "+Infinity", "-Infinity", "NaN" in any case; otherwise
// the longest leading part that C-locale strtod reads from the text narrowed to bytes
// (at most 1023), 0 when none. Independent of the process's locale.
double VersionValue(std::string_view text);

// True when text is decimal digits with at most one "." between digits ("3", "3.25"), the
// only version texts that are signed or remembered: VersionValue reads them the same on
// every system, where it would read "0x10" as 16 and "3abc" as 3. False for "", ".5",
// "3.", "0x10", "3abc", " 3", "+3", "1e3", "inf", "nan".
bool IsPlainDecimal(std::string_view text);

// True when folder lies inside a copy macOS made at random to run an app that was never
// moved out of a quarantined download (App Translocation: ".../AppTranslocation/<id>/d/"),
// read-only and gone with the app: nothing installed there would last.
bool TranslocatedFolder(std::string_view folder);
