// The check of a new launcher bundle's code signature before it may replace the installed
// one. One file per system defines it (system/bundle_signature_macos.cpp, and
// system/bundle_signature_none.cpp where there are no code signatures); the build links the
// one for the system it builds for.
#pragma once

#include <string>

// What the check of a new launcher bundle's code signature found.
enum class BundleSignature {
    Accepted,         // validly signed, and it meets the requirement it was held to
    Refused,          // unsigned, changed since it was signed, not meeting the requirement,
                      // or not readable as signed code; or the requirement could not be made
    NoRequirement,    // not checked: no signer to hold it to (no team ID compiled in, and the
                      // installed launcher unsigned, signed ad hoc or by the linker)
    NotOnThisSystem,  // not checked: the system has no code signatures to check (all but macOS)
};

// Checks the code signature of the launcher bundle at staged before it may take the place
// of the one at installed (which may be absent). The requirement it is held to is the one
// RequirementForNewLauncher (launcher_requirement.h) names for the installed launcher's
// signer, teamId and the launcher's bundle identifier; with none it is NoRequirement.
// Held to one, staged must be valid in every architecture, its nested code included,
// under the strict checks, and meet it. Only reads; *detail gets a short text for the run
// log: the requirement held to, or why there is none, and, when refused, the system's
// status. Safe on any thread.
BundleSignature CheckBundleSignature(const std::string& staged, const std::string& installed, const std::string& teamId,
                                     const std::string& launcherIdentifier, std::string* detail);

// The same check of the bundle at staged against the requirement written as
// requirementText. Defined only where code signatures exist (macOS).
BundleSignature CheckBundleMeets(const std::string& staged, const std::string& requirementText, std::string* detail);
