// Whom a new launcher must answer to, for every kind of installed launcher and build.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/launcher_requirement.h"

namespace {

constexpr char Team[] = "ABCDE12345";
constexpr char Launcher[] = "net.talven.launcher";
constexpr char TeamRequirement[] =
    "anchor apple generic and identifier \"net.talven.launcher\""
    " and certificate 1[field.1.2.840.113635.100.6.2.6] exists"
    " and certificate leaf[field.1.2.840.113635.100.6.1.13] exists"
    " and certificate leaf[subject.OU] = \"ABCDE12345\"";

struct Case {
    const char* name;
    InstalledSigner installed;
    std::string teamId;
    std::string identifier;
    RequirementSource source;
    std::string text;          // the requirement's text, for Team
    std::string reasonHolds;   // a part of the reason the run log gets
};

TEST(LauncherRequirementTest, TheBuildsTeamFirstThenASignerToFollowElseNotChecked) {
    const std::vector<Case> cases = {
        {"first installation, team compiled in", InstalledSigner::None, Team, Launcher, RequirementSource::Team,
         TeamRequirement, "team ID ABCDE12345"},
        {"installed launcher signed by a team: the build's team still comes first", InstalledSigner::Team, Team,
         Launcher, RequirementSource::Team, TeamRequirement, "identifier net.talven.launcher"},
        {"installed launcher signed by the linker, team compiled in", InstalledSigner::AdHoc, Team, Launcher,
         RequirementSource::Team, TeamRequirement, "team ID"},
        {"installed launcher signed by a team, no team compiled in", InstalledSigner::Team, "", Launcher,
         RequirementSource::Installed, "", "designated requirement"},
        {"installed launcher ad hoc or linker-signed, no team compiled in", InstalledSigner::AdHoc, "", Launcher,
         RequirementSource::NotChecked, "", "ad hoc or by the linker"},
        {"nothing signed installed, no team compiled in", InstalledSigner::None, "", Launcher,
         RequirementSource::NotChecked, "", "no signed launcher installed"},
        {"a team ID with a quote in it", InstalledSigner::Team, "ABCDE\"1234", Launcher, RequirementSource::Unusable, "",
         "team ID"},
        {"a team ID of small letters", InstalledSigner::None, "abcde12345", Launcher, RequirementSource::Unusable, "",
         "team ID"},
        {"a team ID too short", InstalledSigner::None, "ABCDE1234", Launcher, RequirementSource::Unusable, "", "team ID"},
        {"an identifier that would end the quoted text", InstalledSigner::None, Team,
         "net.talven\" or anchor apple generic", RequirementSource::Unusable, "", "identifier"},
        {"an empty identifier", InstalledSigner::None, Team, "", RequirementSource::Unusable, "", "identifier"},
        {"an identifier ending in a dot", InstalledSigner::None, Team, "net.talven.", RequirementSource::Unusable, "",
         "identifier"},
        {"the test launcher's identifier", InstalledSigner::None, Team, "net.talven.launcher.test",
         RequirementSource::Team,
         "anchor apple generic and identifier \"net.talven.launcher.test\""
         " and certificate 1[field.1.2.840.113635.100.6.2.6] exists"
         " and certificate leaf[field.1.2.840.113635.100.6.1.13] exists"
         " and certificate leaf[subject.OU] = \"ABCDE12345\"",
         "net.talven.launcher.test"},
    };
    for (const Case& row : cases) {
        SCOPED_TRACE(row.name);
        const LauncherRequirement requirement = RequirementForNewLauncher(row.installed, row.teamId, row.identifier);
        EXPECT_EQ(requirement.source, row.source);
        EXPECT_EQ(requirement.text, row.text);
        EXPECT_NE(requirement.reason.find(row.reasonHolds), std::string::npos) << requirement.reason;
    }
}

}  // namespace
