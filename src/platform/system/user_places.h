// Where the installer keeps the user's files (its state folder, the run log and what lies in
// the state folder), decided for either system from the environment alone: pure, compiled
// on every system with the system as a parameter, so that one table holds both layouts to
// account wherever the tests run. The per-system files (StateFolder, RunLogPath) read the
// environment and call these; tests that look for one of these files ask them too.
#pragma once

#include <string>

enum class OperatingSystem {
    Linux,
    MacOS,
};

// The home folder the environment names: $HOME when it is set and absolute, else the
// password database's folder for the user when absolute; empty when neither is. Either
// argument may be nullptr (unset, or no entry). Whether the folder exists is the caller's
// question.
std::string HomeFolderFrom(const char* homeVariable, const char* accountHome);

// The state folder, ending with "/": on Linux $XDG_STATE_HOME/talven/ when xdgStateHome is
// absolute (a relative or empty one is ignored, as the XDG rule says), else
// home/.local/state/talven/; on macOS home/Library/Application Support/TALVEN/, whatever
// xdgStateHome says. Empty when it would lie under home and home is empty. xdgStateHome may
// be nullptr (unset).
std::string StateFolderFor(OperatingSystem system, const std::string& home, const char* xdgStateHome);

// The run log's file: on Linux "installer.log" in the state folder StateFolderFor names;
// on macOS home/Library/Logs/TALVEN/Installer.log, the system's place for an application's
// logs. Empty when home is needed and empty.
std::string RunLogPathFor(OperatingSystem system, const std::string& home, const char* xdgStateHome);

// The file name (a plain name, no "/") in stateFolder: the user's lock, the note of a swap in
// progress, the memory of installed versions. Empty when stateFolder is empty, so that no
// file is ever looked for in the current folder.
std::string StateFilePath(const std::string& stateFolder, const char* name);
