#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "core/fault_points.h"

namespace {

// Every step the code and the tests name has a name of its own that reads back as that
// step: what a test puts in the environment is what the program looks for.
TEST(FaultSteps, EveryStepHasANameThatReadsBackAsIt) {
    std::set<std::string> names;
    for (int index = 0; index <= static_cast<int>(FaultStep::EarlyWriteBack); ++index) {
        const FaultStep step = static_cast<FaultStep>(index);
        const std::string name = FaultStepName(step);
        SCOPED_TRACE(name);
        EXPECT_FALSE(name.empty());
        EXPECT_EQ(name.find(','), std::string::npos) << "a list of steps separates them by commas";
        EXPECT_TRUE(names.insert(name).second) << "two steps of one name";
        FaultStep read = FaultStep::EarlyWriteBack;
        ASSERT_TRUE(FaultStepNamed(name, &read));
        EXPECT_EQ(read, step);
    }
}

// A name that is nearly a step's is no step, and leaves the step it would have set alone.
TEST(FaultSteps, NearlyAStepsNameIsNone) {
    const std::vector<std::string> cases = {"", "unpackin", "Unpacking", "unpacking ", " unpacking", "swap,in",
                                            "swap-flush", "early write back"};
    for (const std::string& name : cases) {
        FaultStep read = FaultStep::Checked;
        EXPECT_FALSE(FaultStepNamed(name, &read)) << '"' << name << '"';
        EXPECT_EQ(read, FaultStep::Checked) << '"' << name << '"';
    }
}

TEST(FaultSteps, SettingListsTheStepsByName) {
    EXPECT_EQ(FaultSetting("TALVEN_FAULT_KILL", {FaultStep::StagingMade}), "TALVEN_FAULT_KILL=staging made");
    EXPECT_EQ(FaultSetting("TALVEN_FAULT_FAIL", {FaultStep::In, FaultStep::PutBack}), "TALVEN_FAULT_FAIL=in,put back");
    EXPECT_EQ(FaultSetting("TALVEN_FAULT_HOLD", {}), "TALVEN_FAULT_HOLD=");
}

}  // namespace
