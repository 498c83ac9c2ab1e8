// Start-up: from the process's arguments to the flow's loop.
#pragma once

// Prepares the toolkit, enters the bundle's Contents folder, fills InstallerState from
// the launch parameters and the development marker, loads the fonts, opens the terms
// screen and runs the flow. Never returns.
[[noreturn]] void StartInstaller(int argc, char** argv);
