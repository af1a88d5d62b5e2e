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
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using ScalarOp = model::ScalarOpLayerParameters;

// A loop of 8 iterations carrying one value `x`: `v0` enters through the
// jump J, `v1` is passed back by the latch B.
class LoopQueriesTest : public ::testing::Test {
 protected:
  LoopQueriesTest() {
    net_.Add(MakeInputLayer("in"));
    net_.Add(MakeLayer("v0", k::kReshape, {"in"}));
    model::LayerProto jump = MakeLayer("J", k::kJumpOp, {"v0"});
    jump.mutable_jump_op()->set_target_branch("H");
    net_.Add(jump);
    model::LayerProto header = MakeLayer("H", k::kBlockEntrance, {"J", "B"});
    header.mutable_block_entrance()->add_arguments("x");
    net_.Add(header);
    net_.Add(MakeLayer("v1", k::kReshape, {"x"}));
    net_.Add(Scalar("A", "x", ScalarOp::ADD, 1));
    net_.Add(Scalar("C", "A", ScalarOp::LESS, 8));
    model::LayerProto branch = MakeLayer("B", k::kBranchOp, {"C", "v1"});
    branch.mutable_branch_op()->set_taken_branch("H");
    branch.mutable_branch_op()->set_non_taken_branch("E");
    branch.mutable_branch_op()->set_num_taken_branch_inputs(1);
    net_.Add(branch);
    net_.Add(MakeLayer("E", k::kBlockEntrance, {"B"}));
    net_.Add(MakeLayer("out", k::kOutput, {"E"}));
    net_.Link();
  }

  static model::LayerProto Scalar(const std::string& name,
                                  const std::string& input,
                                  ScalarOp::ScalarOperation op, int immediate) {
    model::LayerProto layer = MakeLayer(name, k::kScalarOp, {input});
    layer.mutable_scalar_op()->set_op(op);
    layer.mutable_scalar_op()->set_immediate(immediate);
    return layer;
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
