/*
 * Checks the order in which the sources of a count are consulted, and the two cases that end the
 * process. Both tests build small layer nets, analyse their loops and ask for counts by layer.
 */
#include "backend/layer_iterations.h"

#include "gtest/gtest.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"

namespace korvex::backend {
namespace {

namespace k = layer_kind;
using ::korvex::testing::LayerNet;
using ::korvex::testing::MakeBranchLayer;
using ::korvex::testing::MakeEntranceLayer;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeJumpLayer;
using ::korvex::testing::MakeLayer;
using ::korvex::testing::MakeScalarOpLayer;
using ::testing::ExitedWithCode;
using ScalarOp = model::ScalarOpLayerParameters;

// "body" runs in a loop of 8 passes counted by A, or of no known count
// when the counter multiplies.
void AddLoop(LayerNet& net, ScalarOp::ScalarOperation counter_op) {
  net.Add(MakeInputLayer("in"));
  net.Add(MakeJumpLayer("J", {"in"}, "H"));
  net.Add(MakeEntranceLayer("H", {"J", "B"}));
  net.Add(MakeLayer("body", k::kConvolution, {"H"}));
  // The counter goes up by 1 each pass and C compares it with 8, which gives the eight passes the
  // first test expects. With a multiplying counter the analysis finds no count.
  net.Add(MakeScalarOpLayer("A", {"H"}, counter_op, 1));
  net.Add(MakeScalarOpLayer("C", {"A"}, ScalarOp::LESS, 8));
  net.Add(MakeBranchLayer("B", {"C", "body"}, "H", "E"));
  net.Add(MakeEntranceLayer("E", {"B"}));
  net.Add(MakeLayer("out", k::kOutput, {"E"}));
  net.Link();
}

TEST(LayerIterationsTest, NamedCountsThenTheLoopsThenOnce) {
  LayerNet net;
  AddLoop(net, ScalarOp::ADD);
  const GraphLoopAnalysis loops = AnalyzeGraphLoops(net.layers());
  const absl::flat_hash_map<std::string, int32_t> named = {{"body", 3}};
  // The recorded 3 beats the 8 from the loop.
  EXPECT_EQ(LayerIterations(net["body"], named, &loops), 3);
  EXPECT_EQ(LayerIterations(net["body"], {}, &loops), 8);
  // This layer stands outside the loop, so the analysis itself gives 1; the next line gets its 1
  // from having no analysis.
  EXPECT_EQ(LayerIterations(net["in"], {}, &loops), 1);
  EXPECT_EQ(LayerIterations(net["body"], {}, nullptr), 1);
}

TEST(LayerIterationsDeathTest, UnanalysedLayersAndUnknownCountsAreFatal) {
  LayerNet net;
  AddLoop(net, ScalarOp::MULTIPLY);
  const GraphLoopAnalysis loops = AnalyzeGraphLoops(net.layers());
  // The layer is known to the analysis, so this reaches the second fatal case, not the first.
  EXPECT_EXIT(LayerIterations(net["body"], {}, &loops), ExitedWithCode(1),
              "unknown count");
  LayerNet other;
  other.Add(MakeInputLayer("x"));
  other.Link();
  // "x" comes from a net that was never analysed, so the lookup of its node fails.
  EXPECT_EXIT(LayerIterations(other["x"], {}, &loops), ExitedWithCode(1),
              "no loop information");
}

}  // namespace
}  // namespace korvex::backend
