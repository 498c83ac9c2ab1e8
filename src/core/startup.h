// Start-up: from the process's arguments to the flow's loop.
#pragma once

#include <string>

// Prepares the toolkit, enters the bundle's Contents folder, fills InstallerState from
// the launch parameters and the development marker, loads the fonts, opens the terms
// screen and runs the flow. Never returns.
[[noreturn]] void StartInstaller(int argc, char** argv);

// The bundle's Contents folder for an executable at X.app/Contents/MacOS/name;
// empty when the executable does not lie in such a bundle.
std::string BundleContentsFolder(const std::string& executablePath);
