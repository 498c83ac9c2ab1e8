// The single way out of the program.
#pragma once

// Releases what the toolkit still holds, removes the run's private archive folder (when
// the download needed one) and the install folder's lock file (when this run holds it),
// and ends the process with installer.exitCode (always 0). Waits for no transfer and
// stops no child process: every child that was handed the install folder's lock (the
// unpacker) has been collected before any call.
[[noreturn]] void ExitInstaller();
