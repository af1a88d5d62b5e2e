/*
 * Builds small layer nets by name, links them, analyses their layers and compares the graph,
 * dominators, loops and execution counts with values worked out by hand. Most loop tests start
 * from one shared counted loop and change a single part of it, so a differing result points at
 * that part. Inputs that the analysis refuses are run as exit tests that expect exit code 1.
 * Expected numbers are list positions, so adding or moving a layer in a net shifts them.
 */
#include "model/graph/graph_loop_analysis.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::LayerNet;
using ::korvex::testing::MakeBranchLayer;
using ::korvex::testing::MakeEntranceLayer;
using ::korvex::testing::MakeJumpLayer;
using ::korvex::testing::MakeLayer;
using ::korvex::testing::MakeScalarOpLayer;
using ::korvex::testing::NamesOf;
using ::testing::ExitedWithCode;
using ::testing::UnorderedElementsAre;
using ScalarOp = model::ScalarOpLayerParameters;

// 0 in, 1 J -> H, 2 H, 3 body, 4 A = H + 1, 5 C = A < 8, 6 B on C (back to
// H), 7 exit block, 8 out. `counter_op` replaces the ADD of A.
void AddCountedLoop(LayerNet& net, ScalarOp::ScalarOperation counter_op) {
  net.Add(MakeLayer("in", k::kInput));
  net.Add(MakeJumpLayer("J", {"in"}, "H"));
  // H names B, which is added only further down, so callers link the net after this function has
  // added every layer.
  net.Add(MakeEntranceLayer("H", {"J", "B"}));
  net.Add(MakeLayer("body", k::kReshape, {"H"}));
  net.Add(MakeScalarOpLayer("A", {"H"}, counter_op, 1));
  net.Add(MakeScalarOpLayer("C", {"A"}, ScalarOp::LESS, 8));
  // C has to be the first input, because the analysis reads the loop condition from there; body is
  // an additional input that it does not look at.
  net.Add(MakeBranchLayer("B", {"C", "body"}, "H", "E"));
  net.Add(MakeEntranceLayer("E", {"B"}));
  net.Add(MakeLayer("out", k::kOutput, {"E"}));
}

std::vector<int> Counts(const GraphLoopAnalysis& analysis) {
  std::vector<int> counts;
  for (size_t i = 0; i < analysis.layers().size(); ++i) {
    // An absent count becomes -1, so that a whole net can be compared as one plain vector.
    counts.push_back(analysis.ExecutionCount(i).value_or(-1));
  }
  return counts;
}

TEST(GraphLoopAnalysisTest, EmptyList) {
  // With no layers there is no node 0 to start from, so the reachability and dominator passes must
  // return early.
  const GraphLoopAnalysis analysis = AnalyzeGraphLoops({});
  EXPECT_TRUE(analysis.graph().Nodes().empty());
  EXPECT_EQ(analysis.loop_count(), 0);
}

TEST(GraphLoopAnalysisTest, ChainIsDominatedByEveryEarlierLayer) {
  LayerNet net;
  net.Add(MakeLayer("in", k::kInput));
  net.Add(MakeLayer("a", k::kReshape, {"in"}));
  net.Add(MakeLayer("b", k::kReshape, {"a"}));
  net.Add(MakeLayer("out", k::kOutput, {"b"}));
  net.Link();
  const GraphLoopAnalysis analysis = AnalyzeGraphLoops(net.layers());
  // Bit 0 is printed leftmost and a node dominates itself, so the first layer shows a single 1 in
  // front.
  EXPECT_EQ(BitSetToString(analysis.Dominators(0), 4), "1000");
  EXPECT_EQ(BitSetToString(analysis.Dominators(2), 4), "1110");
  // The second argument is the group size: four bits in groups of two print as 11_11.
  EXPECT_EQ(BitSetToString(analysis.Dominators(3), 2), "11_11");
  EXPECT_EQ(analysis.loop_count(), 0);
  EXPECT_EQ(Counts(analysis), (std::vector<int>{1, 1, 1, 1}));
  EXPECT_EQ(analysis.NodeOf(&net["b"]), 2);
}

TEST(GraphLoopAnalysisTest, CountedLoop) {
  LayerNet net;
  AddCountedLoop(net, ScalarOp::ADD);
  net.Link();
  const GraphLoopAnalysis analysis = AnalyzeGraphLoops(net.layers());
  ASSERT_EQ(analysis.loop_count(), 1);
  const GraphLoop& loop = *analysis.loops()[0];
  EXPECT_EQ(loop.header, 2);
  EXPECT_THAT(loop.latches, UnorderedElementsAre(6));
  // The walk back from 6 goes through 5, 4 and 3 and stops at the header 2. J at 1 lies before the
  // header and E at 7 is not on a way back, so both stay out.
  EXPECT_THAT(loop.nodes, UnorderedElementsAre(2, 3, 4, 5, 6));
  EXPECT_EQ(loop.iterations, 8);
  EXPECT_EQ(loop.counter_node, 4);
  EXPECT_EQ(GraphLoopToString(loop),
            "Header: 2, Iterations: 8, IV: 4, nodes (5): 2, 3, 4, 5, 6, ");
  // The five loop nodes go from the default 1 to 1 * 8; the layers before and after the loop keep
  // 1.
  EXPECT_EQ(Counts(analysis), (std::vector<int>{1, 1, 8, 8, 8, 8, 8, 1, 1}));
  EXPECT_EQ(analysis.LoopOf(4), &loop);
  EXPECT_EQ(analysis.LoopOf(7), nullptr);
}

TEST(GraphLoopAnalysisTest, QueriesOfControlFlow) {
  LayerNet net;
  AddCountedLoop(net, ScalarOp::ADD);
  net.Link();
  const GraphLoopAnalysis analysis = AnalyzeGraphLoops(net.layers());
  // The branch back to H closes the loop; the jump into it does not.
  EXPECT_TRUE(analysis.ClosesLoop(net["B"], net["H"]));
  EXPECT_FALSE(analysis.ClosesLoop(net["J"], net["H"]));
  // B lies in the loop, but E heads none, so leaving the loop is not closing it.
  EXPECT_FALSE(analysis.ClosesLoop(net["B"], net["E"]));
  EXPECT_TRUE(analysis.IsLatch(net["B"]));
  // C is in the loop without being the source of its back edge, while J is in no loop at all and
  // takes the null path of the query.
  EXPECT_FALSE(analysis.IsLatch(net["C"]));
  EXPECT_FALSE(analysis.IsLatch(net["J"]));
  EXPECT_THAT(NamesOf(analysis.LoopLayers(net["H"])),
              ::testing::ElementsAre("H", "body", "A", "C", "B"));
  EXPECT_TRUE(analysis.LoopLayers(net["E"]).empty());
  ASSERT_NE(analysis.LoopHeadedBy(net["H"]), nullptr);
  EXPECT_EQ(analysis.LoopHeadedBy(net["body"]), nullptr);
  EXPECT_EQ(
      analysis.InductionVariableDefinition(*analysis.LoopHeadedBy(net["H"])),
      &net["A"]);

  // Layers are looked up by address, so one from another net has no number and the query is fatal.
  LayerNet other;
  other.Add(MakeLayer("x", k::kInput));
  other.Link();
  EXPECT_EXIT(analysis.IsLatch(other["x"]), ExitedWithCode(1), "");
}

TEST(GraphLoopAnalysisTest, LoopWithoutCounterHasNoCount) {
  LayerNet net;
  // The comparison still matches, but its input is no longer an ADD, so neither the count nor the
  // counter node is set.
  AddCountedLoop(net, ScalarOp::MULTIPLY);
  net.Link();
  const GraphLoopAnalysis analysis = AnalyzeGraphLoops(net.layers());
  ASSERT_EQ(analysis.loop_count(), 1);
  const GraphLoop& loop = *analysis.loops()[0];
  EXPECT_FALSE(loop.iterations.has_value());
  EXPECT_EQ(analysis.InductionVariableDefinition(loop), nullptr);
  EXPECT_EQ(GraphLoopToString(loop),
            "Header: 2, Iterations: -1, IV: -1, nodes (5): 2, 3, 4, 5, 6, ");
  // The unknown count clears the value of the loop's own nodes and leaves the four layers around
  // it at 1.
  EXPECT_EQ(Counts(analysis),
            (std::vector<int>{1, 1, -1, -1, -1, -1, -1, 1, 1}));
}

// Which comparisons and counters give the loop its count.
TEST(GraphLoopAnalysisTest, CountedOnlyByAnAddOfOneAgainstAConstant) {
  // Each case changes one field of a loop that would otherwise count to 8; `iterations` is what
  // remains known after the change.
  struct Case {
    const char* what;
    std::function<void(LayerNet&)> edit;
    std::optional<int32_t> iterations;
  };
  const Case cases[] = {
      {"not equal",
       [](LayerNet& net) {
         net["C"].mutable_layer_proto().mutable_scalar_op()->set_op(
             ScalarOp::NOT_EQUAL);
       },
       8},
      {"step of two",
       [](LayerNet& net) {
         net["A"].mutable_layer_proto().mutable_scalar_op()->set_immediate(2);
       },
       std::nullopt},
      {"counter without immediate",
       [](LayerNet& net) {
         net["A"].mutable_layer_proto().mutable_scalar_op()->clear_immediate();
       },
       std::nullopt},
      {"bound without immediate",
       [](LayerNet& net) {
         // Here the analysis gives up at the comparison, before it looks at the counter A.
         net["C"].mutable_layer_proto().mutable_scalar_op()->clear_immediate();
       },
       std::nullopt},
  };
  for (const Case& c : cases) {
    // A fresh net for each case keeps one edit from carrying over into the next.
    LayerNet net;
    AddCountedLoop(net, ScalarOp::ADD);
    net.Link();
    // The edit must come before the analysis, which reads the layer parameters once while it is
    // constructed.
    c.edit(net);
    const GraphLoopAnalysis analysis = AnalyzeGraphLoops(net.layers());
    ASSERT_EQ(analysis.loop_count(), 1) << c.what;
    EXPECT_EQ(analysis.loops()[0]->iterations, c.iterations) << c.what;
    // A count and a counter node come together or not at all.
    EXPECT_EQ(analysis.loops()[0]->counter_node.has_value(),
              c.iterations.has_value())
        << c.what;
  }
}

TEST(GraphLoopAnalysisTest, JumpLatchGivesLoopWithoutCount) {
  LayerNet net;
  net.Add(MakeLayer("in", k::kInput));
  net.Add(MakeJumpLayer("J", {"in"}, "H"));
  net.Add(MakeEntranceLayer("H", {"J", "back"}));
  net.Add(MakeScalarOpLayer("A", {"H"}, ScalarOp::ADD, 1));
  // The latch is a jump, which carries no comparison, so the ADD of 1 in A is not enough for a
  // count.
  net.Add(MakeJumpLayer("back", {"A"}, "H"));
  net.Link();
  const GraphLoopAnalysis analysis = AnalyzeGraphLoops(net.layers());
  ASSERT_EQ(analysis.loop_count(), 1);
  EXPECT_THAT(analysis.loops()[0]->nodes, UnorderedElementsAre(2, 3, 4));
  EXPECT_FALSE(analysis.loops()[0]->iterations.has_value());
  EXPECT_EQ(Counts(analysis), (std::vector<int>{1, 1, -1, -1, -1}));
}

TEST(GraphLoopAnalysisTest, DeadBlockJumpingIntoLoopBodyTakesNoPart) {
  // The block D has no way in: its jump into the body block M is no back
  // edge, and the loop of H does not take D's layers in.
  LayerNet net;
  net.Add(MakeLayer("in", k::kInput));                        // 0
  net.Add(MakeJumpLayer("J", {"in"}, "H"));                   // 1
  net.Add(MakeEntranceLayer("H", {"J", "B"}));                // 2
  net.Add(MakeJumpLayer("Jm", {"H"}, "M"));                   // 3
  net.Add(MakeEntranceLayer("M", {"Jm", "Dj"}));              // 4
  net.Add(MakeScalarOpLayer("A", {"M"}, ScalarOp::ADD, 1));   // 5
  net.Add(MakeScalarOpLayer("C", {"A"}, ScalarOp::LESS, 3));  // 6
  net.Add(MakeBranchLayer("B", {"C"}, "H", "E"));             // 7
  net.Add(MakeEntranceLayer("E", {"B"}));                     // 8
  net.Add(MakeLayer("out", k::kOutput, {"E"}));               // 9
  // An entrance without inputs gets no edge, not even from the layer listed before it, so 10 to 12
  // cannot be reached from 0.
  net.Add(MakeEntranceLayer("D", {}));                        // 10
  net.Add(MakeLayer("dead", k::kReshape, {"D"}));             // 11
  net.Add(MakeJumpLayer("Dj", {"dead"}, "M"));                // 12
  net.Link();
  const GraphLoopAnalysis analysis = AnalyzeGraphLoops(net.layers());
  ASSERT_EQ(analysis.loop_count(), 1);
  // The walk back from 7 arrives at M, whose predecessors are 3 and 12; only 3 is reachable, so 12
  // and the layers behind it are left out.
  EXPECT_THAT(analysis.loops()[0]->nodes,
              UnorderedElementsAre(2, 3, 4, 5, 6, 7));
  EXPECT_EQ(analysis.loops()[0]->iterations, 3);
  // Dead layers are in no loop and keep the initial count of 1.
  EXPECT_EQ(Counts(analysis),
            (std::vector<int>{1, 1, 3, 3, 3, 3, 3, 3, 1, 1, 1, 1, 1}));
  EXPECT_EQ(analysis.LoopOf(12), nullptr);
  // Dead code keeps the full dominator set.
  EXPECT_EQ(BitSetToString(analysis.Dominators(11), 0), "1111111111111");
}

TEST(GraphLoopAnalysisDeathTest, BrokenContracts) {
  {
    LayerNet net;
    Layer& in = net.Add(MakeLayer("in", k::kInput));
    // The second entry fails while the layers are being numbered. An exit test runs the call in a
    // child process, so the blocks after it still run.
    EXPECT_EXIT(AnalyzeGraphLoops({&in, &in}), ExitedWithCode(1), "");
  }
  {
    // Two back edges to one header.
    LayerNet net;
    net.Add(MakeLayer("in", k::kInput));
    net.Add(MakeJumpLayer("J", {"in"}, "H"));
    net.Add(MakeEntranceLayer("H", {"J", "b1", "b2"}));
    // Both jumps are dominated by H. The first one recorded makes H a loop member, and the other
    // then finds H already in a loop.
    net.Add(MakeJumpLayer("b1", {"H"}, "H"));
    net.Add(MakeJumpLayer("b2", {"b1"}, "H"));
    net.Link();
    EXPECT_EXIT(AnalyzeGraphLoops(net.layers()), ExitedWithCode(1), "");
  }
  {
    // A loop comparison of two values.
    LayerNet net;
    net.Add(MakeLayer("in", k::kInput));
    net.Add(MakeJumpLayer("J", {"in"}, "H"));
    net.Add(MakeEntranceLayer("H", {"J", "B"}));
    // The immediate 8 matters: without it the comparison would be skipped as uncounted before its
    // inputs are counted.
    net.Add(MakeScalarOpLayer("C", {"H", "in"}, ScalarOp::LESS, 8));
    net.Add(MakeBranchLayer("B", {"C"}, "H", "E"));
    net.Link();
    EXPECT_EXIT(AnalyzeGraphLoops(net.layers()), ExitedWithCode(1), "");
  }
  {
    // A block input, or the loop counter, left out of the list.
    LayerNet net;
    AddCountedLoop(net, ScalarOp::ADD);
    net.Link();
    // The two fail in different passes: J is an input of the entrance H and is missed while edges
    // are built, whereas A is missed only when the loop's counter is looked up.
    for (const char* left_out : {"J", "A"}) {
      std::vector<Layer*> layers = net.layers();
      std::erase(layers, &net[left_out]);
      EXPECT_EXIT(AnalyzeGraphLoops(layers), ExitedWithCode(1), "") << left_out;
    }
  }
  {
    // A loop branch without a condition.
    LayerNet net;
    net.Add(MakeLayer("in", k::kInput));
    net.Add(MakeJumpLayer("J", {"in"}, "H"));
    net.Add(MakeEntranceLayer("H", {"J", "B"}));
    // The missing condition is noticed when the count is detected, after the back edge to H has
    // been found.
    net.Add(MakeBranchLayer("B", {}, "H", "E"));
    net.Link();
    EXPECT_EXIT(AnalyzeGraphLoops(net.layers()), ExitedWithCode(1), "");
  }
}

}  // namespace
}  // namespace korvex
