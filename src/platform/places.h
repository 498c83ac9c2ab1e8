// Where the program and the user's files are: the running executable, the run log, the state
// folder. One file per system defines these (system/places_linux.cpp,
// system/places_macos.cpp); the build links the one for the system it builds for. The pure
// decisions behind them, for either system, are system/user_places.h's, included here.
#pragma once

#include <string>

#include "platform/system/user_places.h"

// The system this build runs on, for the decisions that take it as a parameter.
OperatingSystem ThisSystem();

// Absolute path of the running executable; empty when it cannot be had.
std::string ExecutablePath();

// The run log's file in the platform's place for an application's logs (RunLogPathFor in
// system/user_places.h, for this system and the environment); empty when no home folder can
// be found.
std::string RunLogPath();

// The user's own folder for the installer's state (its lock, the note of a swap in
// progress, the memory of installed versions), ending with "/" (StateFolderFor in
// system/user_places.h, for this system and the environment): on Linux
// $XDG_STATE_HOME/talven/ (an absolute $XDG_STATE_HOME only) or ~/.local/state/talven/, on
// macOS ~/Library/Application Support/TALVEN/. Empty when no home folder can be found. The
// folder itself may not exist yet.
std::string StateFolder();
