#include "bootenv/env_rules.h"

#include "bootenv/env_pair.h"
#include "bootenv/env_store.h"
#include "recorder_dev.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace update_test;
using Need = UPDATE_ENV_NEED_E;

constexpr const char* kModel = "QMTKX500Q007C05";

TEST(EnvRule, DecisionTable)
{
    const struct {
        const char* inner;
        const char* image;
        const char* board;
        const char* rev;
        Need need;
    } cases[] = {
        {"QMTKX600Q001C01", "R3121P00", "B", "RB10", Need::kNone},         // other model
        {"QMTKX500Q007C0", "R3121P00", "B", "RB10", Need::kNone},          // 14 characters of a code
        {kModel, "R3121P00", "B", "RB10", Need::kImage},
        {"QMTKX500Q007C05_240101", "R3122P14", "B", "RB60.10", Need::kImage}, // longer inner version
        {"QMTKX500Q002C17", "R3122P14", "B", "RB99", Need::kImage},       // the revision does not matter
        {kModel, "R3121P00", "REC-K400-M08@32-A", "RB10", Need::kNone},    // exempt boards
        {kModel, "R3121P00", "REC-K400-M08@64-A", "RB10", Need::kNone},
        {kModel, "R3121P00", "REC-K400-M08@32-AB", "RB10", Need::kImage},  // exempt only as a whole text
        {kModel, "R3121P00", "Unknown", "RB10", Need::kImage},
        {kModel, "", "B", "RB10", Need::kImage},                           // no image version: large-block
        {kModel, "R3122P15", "B", "RB57.99", Need::kLocal},
        {kModel, "R3122P15", "B", "RB58.00", Need::kNone},
        {kModel, "R3123P00", "B", "RB10", Need::kLocal},
        {kModel, "R3123P00", "B", "R", Need::kLocal},                       // too short to name a revision
        {kModel, "R3123P00", "B", "Unknown", Need::kNone},                 // "kn" sorts after "58"
    };
    for (const auto& c : cases)
        EXPECT_EQ(UPDATE_DecideEnvUpdate(c.inner, c.image, c.board, c.rev), c.need)
            << c.inner << " " << c.image << " " << c.board << " " << c.rev;
}

// The pair's convergence, in both directions of a generation change. Each
// copy is sealed at the new boot loader's size (n), at the other size (o),
// or at neither (t: torn or damaged); the boot loader in flash is still the
// old one (reading o until the write) or already the package's (reading n).
// A step is the copy, "=" re-sealed from its own contents or "<" rebuilt
// from the other copy's, and the side of the boot loader write ("-" before
// it, "+" after it).
TEST(EnvPairRule, DecisionTable)
{
    const struct {
        const char* copies; // environment, backup
        const char* flashOld;
        const char* flashNew;
    } rows[] = {
        {"nn", "", ""},
        {"no", "B=+", "B=-"},
        {"on", "E=+", "E=-"},
        {"oo", "E=- B=+", "E=- B=-"},
        {"to", "E<- B=+", "E<- B=-"},
        {"ot", "B<- E=+", "B<- E=-"},
        {"tn", "E<-", "E<-"},
        {"nt", "B<-", "B<-"},
        {"tt", "", ""}, // nothing valid to rebuild from: both left
    };
    const struct {
        uint32_t newSize, oldSize;
    } directions[] = {{ENV_SIZE_SMALL, ENV_SIZE_LARGE}, {ENV_SIZE_LARGE, ENV_SIZE_SMALL}};
    const auto seal = [](char c, uint32_t newSize, uint32_t oldSize) {
        const uint32_t size = c == 'n' ? newSize : oldSize;
        if (c == 't')
            return UPDATE_ENV_SEAL_E::kNone;
        return size == ENV_SIZE_SMALL ? UPDATE_ENV_SEAL_E::kSmall : UPDATE_ENV_SEAL_E::kLarge;
    };
    for (const auto& d : directions)
        for (const auto& row : rows)
            for (const bool flashNew : {false, true}) {
                const UPDATE_ENV_PAIR_PLAN_S plan =
                    UPDATE_DecideEnvPair(seal(row.copies[0], d.newSize, d.oldSize), seal(row.copies[1], d.newSize, d.oldSize),
                                         flashNew ? d.newSize : d.oldSize, d.newSize);
                std::string steps;
                for (unsigned i = 0; i < plan.uSteps; ++i) {
                    const UPDATE_ENV_STEP_S& step = plan.astStep[i];
                    steps += std::string(steps.empty() ? "" : " ") + (step.uCopy == 0 ? "E" : "B") +
                             (step.iFrom == UPDATE_ENV_OWN_CONTENTS ? "=" : "<") + (step.bAfter ? "+" : "-");
                    if (step.iFrom != UPDATE_ENV_OWN_CONTENTS) {
                        EXPECT_EQ(step.iFrom, static_cast<int>(1 - step.uCopy)) << row.copies;
                    }
                }
                EXPECT_EQ(steps, flashNew ? row.flashNew : row.flashOld)
                    << row.copies << (flashNew ? ", new boot loader in flash" : ", old boot loader in flash")
                    << ", new size 0x" << std::hex << d.newSize;
                EXPECT_EQ(plan.ulSize, d.newSize);
                EXPECT_EQ(plan.bNoValidCopy, std::string(row.copies) == "tt");
            }
}

TEST(EnvPairRule, TheSizeOfARevisionAndWhereThePairFollowsTheGeneration)
{
    EXPECT_EQ(UPDATE_EnvSizeOfRevision("RB57.10-201701"), ENV_SIZE_LARGE);
    EXPECT_EQ(UPDATE_EnvSizeOfRevision("RB58.00"), ENV_SIZE_SMALL);
    EXPECT_EQ(UPDATE_EnvSizeOfRevision("Unknown"), ENV_SIZE_SMALL);
    EXPECT_TRUE(UPDATE_EnvFollowsGeneration("QMTKX500Q002C17_220101", "B"));
    EXPECT_FALSE(UPDATE_EnvFollowsGeneration("QMTKX600Q001C01", "B"));
    EXPECT_FALSE(UPDATE_EnvFollowsGeneration(kModel, "REC-K400-M08@64-A"));
}

TEST(SlaveRules, UpgradeAndDowngradeAcrossVersion19OfProductLine31)
{
    const struct {
        const char* local;
        const char* image;
        bool upgrade, downgrade;
    } cases[] = {
        {"R3118P00", "R3119P00", true, false},  {"R3119P00", "R3118P00", false, true},
        {"R3119P00", "R3120P00", false, false}, {"R3118P00", "R3118P05", false, false},
        {"R3018P00", "R3119P00", false, false}, {"R3019P00", "R3018P00", false, false}, // product line 30
        {"R3118P00", "R2019P00", true, false},  {"R3120", "R", false, true},          // the image's line is not looked at
        {"R31", "R3119", true, false},          {"", "R3119", false, false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(UPDATE_IsSlaveUpgrade(c.local, c.image), c.upgrade) << c.local << " -> " << c.image;
        EXPECT_EQ(UPDATE_IsSlaveDowngrade(c.local, c.image), c.downgrade) << c.local << " -> " << c.image;
    }
}

// The operations read the admission's record and the device, and report.
TEST(Rules, ReadTheRecordAndTheDeviceAndReport)
{
    const struct {
        const char* image;
        const char* revOutput; // nullptr: "/proc/uboot_rev" unreadable
        const char* boardOutput;
        int need;
        const char* console;
    } cases[] = {
        {"R3122P14", "RB60.10-201807\n", "REC-X\n", 1, "Image need to update env\n"},
        {"R3122P15", "RB57.01-201701\n", "REC-X\n", 1, "Local need to update env\n"},
        {"R3122P15", nullptr, "REC-X\n", 0, ""},
        {"R3121P00", "RB10\n", "REC-K400-M08@64-A\n", 0, ""},
    };
    for (const auto& c : cases) {
        BootEnvFixture fx;
        fx.Admit("R3120P05", "QMTKX500Q002C17_1", c.image);
        if (c.revOutput != nullptr)
            fx.runner.AnswerOutput("cat /proc/uboot_rev", c.revOutput);
        fx.runner.AnswerOutput("cat /proc/board_type", c.boardOutput);
        StdoutCapture out;
        EXPECT_EQ(UPDATE_NeedEnvUpdate(), c.need) << c.image;
        EXPECT_EQ(out.Take(), c.console) << c.image;
    }

    BootEnvFixture fx;
    fx.Admit("R3118P10", "INNER", "R3119P00");
    StdoutCapture out;
    EXPECT_EQ(UPDATE_NeedSlaveUbootUpdate(), 1);
    EXPECT_EQ(UPDATE_NeedSlaveEnvUpdate(), 0);
    fx.Admit("R3119P10", "INNER", "R3118P00");
    EXPECT_EQ(UPDATE_NeedSlaveUbootUpdate(), 0);
    EXPECT_EQ(UPDATE_NeedSlaveEnvUpdate(), 1);
    EXPECT_EQ(out.Take(), "\nneed to update slave uboot\n\nneed to update slave uboot\n");
}

} // namespace
