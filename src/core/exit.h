// The single way out of the program.
#pragma once

// Releases what the toolkit still holds, removes the run's private archive folder (when
// the download needed one) and ends the process with installer.exitCode (always 0).
// Waits for no transfer and stops no child process.
[[noreturn]] void ExitInstaller();
