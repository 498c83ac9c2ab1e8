// The end of a run that finds no display, the same for every backend.
#pragma once

// Says on standard error that the installer needs a graphical session and ends the
// process with status 0, as every end of the program does. Never returns.
[[noreturn]] void EndWithoutDisplay();
