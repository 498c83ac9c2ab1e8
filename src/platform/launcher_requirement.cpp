#include "platform/launcher_requirement.h"

namespace {

constexpr size_t TeamIdLength = 10;

/* Ten ASCII capital letters or digits, the form of a team ID: nothing else may reach
   the requirement's text, where a quote would change its meaning. */
bool TeamIdWellFormed(const std::string& teamId) {
    if (teamId.size() != TeamIdLength) return false;
    for (const char c : teamId) {
        if (!((c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'))) return false;
    }
    return true;
}

/* A bundle identifier: letters, digits, '-' and '.', neither empty nor starting or ending
   with a dot; again nothing that could end the quoted text. */
bool IdentifierWellFormed(const std::string& identifier) {
    if (identifier.empty() || identifier.front() == '.' || identifier.back() == '.') return false;
    for (const char c : identifier) {
        const bool letter = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
        if (!letter && !(c >= '0' && c <= '9') && c != '-' && c != '.') return false;
    }
    return true;
}

/* Code of the launcher, signed with a Developer ID certificate (the intermediate marked
   as Developer ID's, the leaf as a Developer ID Application certificate) of the team. */
std::string TeamRequirementText(const std::string& teamId, const std::string& identifier) {
    return "anchor apple generic and identifier \"" + identifier +
           "\" and certificate 1[field.1.2.840.113635.100.6.2.6] exists"
           " and certificate leaf[field.1.2.840.113635.100.6.1.13] exists"
           " and certificate leaf[subject.OU] = \"" +
           teamId + "\"";
}

}  // namespace

LauncherRequirement RequirementForNewLauncher(InstalledSigner installed, const std::string& teamId,
                                              const std::string& launcherIdentifier) {
    if (!teamId.empty()) {
        if (!TeamIdWellFormed(teamId)) return {RequirementSource::Unusable, "", "team ID not well formed"};
        if (!IdentifierWellFormed(launcherIdentifier)) {
            return {RequirementSource::Unusable, "", "launcher identifier not well formed"};
        }
        return {RequirementSource::Team, TeamRequirementText(teamId, launcherIdentifier),
                "held to team ID " + teamId + " and identifier " + launcherIdentifier};
    }
    switch (installed) {
    case InstalledSigner::Team:
        return {RequirementSource::Installed, "", "held to the installed launcher's designated requirement"};
    case InstalledSigner::AdHoc:
        return {RequirementSource::NotChecked, "",
                "the installed launcher is signed ad hoc or by the linker, which names no signer to follow, "
                "and no team ID is compiled in"};
    case InstalledSigner::None:
        break;
    }
    return {RequirementSource::NotChecked, "", "no signed launcher installed and no team ID compiled in"};
}
