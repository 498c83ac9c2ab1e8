// Start-up: from the process's arguments to the flow's loop.
#pragma once

// Puts the process in the state its children and pipes rely on, whatever the parent
// left: SIGPIPE ignored (a write to a closed pipe fails instead of ending the program),
// SIGCHLD at its default (an inherited "ignore" would make the system discard every
// child's exit status), and descriptors 0, 1 and 2 open, on /dev/null where they were
// closed (so that no file the program opens takes a standard stream's number). What
// cannot be done stays as it was; nothing is reported.
void PrepareProcess();

// Prepares the process and the toolkit, enters the bundle's Contents folder, fills InstallerState from
// the launch parameters and the development marker, loads the fonts, opens the terms
// screen and runs the flow. Never returns.
[[noreturn]] void StartInstaller(int argc, char** argv);
