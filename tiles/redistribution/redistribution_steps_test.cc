/*
 * Exercises the step kind name lookup at kScatterStep, the highest value it accepts.
 */
#include "tiles/redistribution/redistribution_steps.h"

#include "gtest/gtest.h"

namespace korvex::tiles {
namespace {

TEST(RedistributionStepsTest, KindNames) {
  EXPECT_EQ(RedistributionStepKindName(kScatterStep), "scatter");
}

}  // namespace
}  // namespace korvex::tiles
