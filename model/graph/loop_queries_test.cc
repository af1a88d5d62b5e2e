#include "model/graph/loop_queries.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::LayerNet;
using ::korvex::testing::MakeBranchLayer;
using ::korvex::testing::MakeEntranceLayer;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeJumpLayer;
using ::korvex::testing::MakeLayer;
using ::korvex::testing::MakeScalarOpLayer;
using ScalarOp = model::ScalarOpLayerParameters;

// A loop of 8 iterations carrying one value `x`: `v0` enters through the
// jump J, `v1` is passed back by the latch B.
class LoopQueriesTest : public ::testing::Test {
 protected:
  LoopQueriesTest() {
    net_.Add(MakeInputLayer("in"));
    net_.Add(MakeLayer("v0", k::kReshape, {"in"}));
    net_.Add(MakeJumpLayer("J", {"v0"}, "H"));
    net_.Add(MakeEntranceLayer("H", {"J", "B"}, {"x"}));
    net_.Add(MakeLayer("v1", k::kReshape, {"x"}));
    net_.Add(MakeScalarOpLayer("A", {"x"}, ScalarOp::ADD, 1));
    net_.Add(MakeScalarOpLayer("C", {"A"}, ScalarOp::LESS, 8));
    net_.Add(MakeBranchLayer("B", {"C", "v1"}, "H", "E", /*taken_inputs=*/1));
    net_.Add(MakeLayer("E", k::kBlockEntrance, {"B"}));
    net_.Add(MakeLayer("out", k::kOutput, {"E"}));
    net_.Link();
  }

  LayerNet net_;
};

TEST_F(LoopQueriesTest, LatchesCountsAndInitialValues) {
  const GraphLoopAnalysis analysis = AnalyzeGraphLoops(net_.layers());
  ASSERT_EQ(analysis.loop_count(), 1);
  EXPECT_TRUE(FeedsLoopLatch(net_["v1"], analysis));
  EXPECT_TRUE(FeedsLoopLatch(net_["C"], analysis));
  EXPECT_FALSE(FeedsLoopLatch(net_["A"], analysis));
  EXPECT_EQ(LoopExecutionCount(net_["A"], analysis), 8);
  EXPECT_EQ(LoopExecutionCount(net_["in"], analysis), std::nullopt);
  // `v1` goes back as argument x, which `v0` fills on entry.
  EXPECT_EQ(LoopInitialValue(net_["v1"], analysis), &net_["v0"]);
  // The condition is no argument of the header.
  EXPECT_EQ(LoopInitialValue(net_["C"], analysis), nullptr);
  EXPECT_EQ(LoopInitialValue(net_["in"], analysis), nullptr);
}

}  // namespace
}  // namespace korvex
