// The installer flow: the program's one loop.
#pragma once

// Runs the phases TermsPending, AwaitingConsent and Installing until an end; every end
// goes through ExitInstaller, directly or at the close of the installation.
[[noreturn]] void RunFlow();
