// Whom a new launcher must answer to: the requirement its code signature is held to,
// decided from the installed launcher's signing facts and the build's settings alone, so
// that the decision is the same on every system and is tested where the check cannot run.
#pragma once

#include <string>

// Who signed the installed launcher, as its code signature says.
enum class InstalledSigner {
    None,   // nothing installed, unsigned, or not readable as signed code
    AdHoc,  // signed ad hoc or by the linker, or with no team identifier: names no signer
    Team,   // signed with a certificate that names a team
};

// Where the requirement a new launcher is held to comes from.
enum class RequirementSource {
    Team,        // the build's team: text holds the requirement
    Installed,   // the installed launcher's own designated requirement
    NotChecked,  // no signer to hold it to: reason says why
    Unusable,    // the build's team ID or launcher identifier cannot be written into a
                 // requirement: the launcher is refused, reason says why
};

struct LauncherRequirement {
    RequirementSource source;
    std::string text;    // the requirement's text, for Team
    std::string reason;  // a short text for the run log
};

// The requirement for the launcher identified by launcherIdentifier (a bundle identifier)
// when the installed one was signed by installed and the build names teamId (ten capital
// letters or digits; empty: none). A team ID compiled in always wins: the installer's own
// anchor comes before anything the installed launcher names. Without one, a launcher
// signed by a team is followed through its designated requirement; an ad-hoc or
// unsigned one is no signer to follow, and the new launcher is not checked.
LauncherRequirement RequirementForNewLauncher(InstalledSigner installed, const std::string& teamId,
                                              const std::string& launcherIdentifier);
