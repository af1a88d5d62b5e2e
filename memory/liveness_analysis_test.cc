#include "memory/liveness_analysis.h"

#include <random>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "memory/testing/graph_builders.h"
#include "support/logging.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::GraphOf;
using ::korvex::testing::L;
using ::korvex::testing::RandomLayerList;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> Names(const LivenessAnalysis& live,
                               const BitSet& values) {
  std::vector<std::string> names;
  for (int32_t v : values.SetBits()) names.push_back(live.value(v).name);
  return names;
}

TEST(LivenessAnalysisTest, EmptyList) {
  const LivenessAnalysis live({});
  EXPECT_EQ(live.value_count(), 0);
}

TEST(LivenessAnalysisTest, Chain) {
  // d reads nothing later: its value is never live.
  const auto graph = GraphOf({L("a", k::kInput), L("b", k::kPooling, {"a"}),
                              L("c", k::kPooling, {"b"}), L("d", k::kInput)});
  const LivenessAnalysis live(graph->layers());
  EXPECT_THAT(Names(live, live.LiveIn(1)), ElementsAre("a"));
  EXPECT_THAT(Names(live, live.LiveIn(2)), ElementsAre("b"));
  EXPECT_THAT(Names(live, live.LiveOut(0)), ElementsAre("a"));
  EXPECT_THAT(Names(live, live.LiveOut(1)), ElementsAre("b"));
  EXPECT_THAT(Names(live, live.LiveOut(2)), IsEmpty());
  EXPECT_EQ(live.LastLiveIn(0), 1);
  EXPECT_EQ(live.LastLiveIn(1), 2);
  EXPECT_EQ(live.LastLiveIn(2), 2);
  EXPECT_EQ(live.LastLiveIn(3), 3);
}

// Random lists without blocks, of sources, chains and layers read by
// many: every value's liveness at every layer, and each layer's last live
// entry, are those of the backward equations (live on entry: read there,
// or live on exit and not made there; live on exit: live on entry to the
// next layer).
TEST(LivenessAnalysisTest, StraightListsFollowTheEquations) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 100; ++trial) {
    const int count = 1 + static_cast<int>(random() % 25);
    const std::vector<model::LayerProto> layers =
        RandomLayerList(random, count, 2);
    const auto graph = GraphOf(layers);
    const LivenessAnalysis live(graph->layers());
    const int32_t n = count;
    // live_in[node][value], backwards from the last layer.
    std::vector<std::vector<bool>> live_in(n + 1, std::vector<bool>(n, false));
    for (int32_t node = n - 1; node >= 0; --node) {
      for (int32_t v = 0; v < n; ++v) {
        live_in[node][v] = live_in[node + 1][v] && v != node;
      }
      for (const std::string& input : layers[node].input_layers()) {
        live_in[node][*live.ValueIndex(input)] = true;
      }
    }
    for (int32_t node = 0; node < n; ++node) {
      int32_t last = node;
      for (int32_t later = node; later < n; ++later) {
        if (live_in[later][node]) last = later;
      }
      ASSERT_EQ(live.LastLiveIn(node), last) << "trial " << trial;
      for (int32_t v = 0; v < n; ++v) {
        ASSERT_EQ(live.IsLiveIn(node, v), live_in[node][v])
            << "trial " << trial << ", node " << node << ", value " << v;
        ASSERT_EQ(live.IsLiveOut(node, v), live_in[node + 1][v])
            << "trial " << trial << ", node " << node << ", value " << v;
        ASSERT_EQ(live.LiveIn(node).Test(v), live_in[node][v]);
      }
    }
  }
}

// p enters the loop block l as its argument x; inside, c copies x, q is
// computed from it and the jump z passes q back as x. With `keep_p`, a
// layer after q still reads p.
std::vector<model::LayerProto> Loop(bool keep_p) {
  model::LayerProto enter = L("j", k::kJumpOp, {"p"});
  enter.mutable_jump_op()->set_target_branch("l");
  model::LayerProto block = L("l", k::kBlockEntrance, {"j", "z"});
  block.mutable_block_entrance()->add_arguments("x");
  model::LayerProto back = L("z", k::kJumpOp, {"q"});
  back.mutable_jump_op()->set_target_branch("l");
  std::vector<model::LayerProto> layers = {L("p", k::kInput), enter, block,
                                           L("c", k::kArgumentCopy, {"x"}),
                                           L("q", k::kPooling, {"c"})};
  if (keep_p) layers.push_back(L("u", k::kVector, {"q", "p"}));
  layers.push_back(back);
  return layers;
}

TEST(LivenessAnalysisTest, BlockArgumentsComeBeforeTheBlockAndLoopsKeepValues) {
  const auto graph = GraphOf(Loop(/*keep_p=*/true));
  const LivenessAnalysis live(graph->layers());
  EXPECT_EQ(*live.ValueIndex("x") + 1, *live.ValueIndex("l"));
  // p is read after the loop body's first layer, so it stays live at the
  // entry of every layer of the body, the block included.
  const int32_t p = *live.ValueIndex("p");
  for (const char* name : {"l", "c", "q", "u"}) {
    EXPECT_TRUE(live.LiveIn(live.NodeOf(graph->LayerByName(name))).Test(p))
        << name;
  }
}

TEST(ValueCoalescingTest, ValuesPassedToOneArgumentShareItsCopy) {
  const auto graph = GraphOf(Loop(/*keep_p=*/false));
  const LivenessAnalysis live(graph->layers());
  const int32_t c = *live.ValueIndex("c");
  for (const char* name : {"p", "q"}) {
    const LivenessAnalysis::Coalescing& coalescing =
        live.coalescing(*live.ValueIndex(name));
    EXPECT_TRUE(coalescing.valid) << name;
    EXPECT_EQ(coalescing.target, c) << name;
  }
  EXPECT_FALSE(live.coalescing(c).valid);
}

TEST(ValueCoalescingTest, InterferingValuesStayApart) {
  const auto graph = GraphOf(Loop(/*keep_p=*/true));
  const LivenessAnalysis live(graph->layers());
  for (int32_t v = 0; v < live.value_count(); ++v) {
    EXPECT_FALSE(live.coalescing(v).valid) << live.value(v).name;
  }
}

// Two blocks share the value q: l1 takes p or q as x, l2 takes q or r as
// y. q dies before p and r are made, and p dies before r is made, unless
// u reads p with r. j5 only closes l1: l2 takes nothing from it.
TEST(ValueCoalescingTest, AValueJoinsAGroupOnlyIfItInterferesWithNoMember) {
  auto jump = [](const char* name, const char* value, const char* target) {
    model::LayerProto layer = L(name, k::kJumpOp, {value});
    layer.mutable_jump_op()->set_target_branch(target);
    return layer;
  };
  auto block = [](const char* name, std::vector<std::string> inputs,
                  const char* argument) {
    model::LayerProto layer = L(name, k::kBlockEntrance, inputs);
    layer.mutable_block_entrance()->add_arguments(argument);
    return layer;
  };
  for (bool p_with_r : {false, true}) {
    SCOPED_TRACE(p_with_r);
    const auto graph = GraphOf(
        {L("q", k::kInput), jump("j2", "q", "l1"), jump("j3", "q", "l2"),
         L("p", k::kInput), jump("j1", "p", "l1"), L("r", k::kInput),
         p_with_r ? L("u", k::kVector, {"r", "p"}) : L("u", k::kPooling, {"r"}),
         jump("j4", "r", "l2"), block("l1", {"j2", "j1"}, "x"),
         L("c1", k::kArgumentCopy, {"x"}), jump("j5", "c1", "l2"),
         block("l2", {"j3", "j4"}, "y"), L("c2", k::kArgumentCopy, {"y"})});
    const LivenessAnalysis live(graph->layers());
    const int32_t c1 = *live.ValueIndex("c1");
    for (const char* name : {"p", "q"}) {
      const LivenessAnalysis::Coalescing& coalescing =
          live.coalescing(*live.ValueIndex(name));
      EXPECT_TRUE(coalescing.valid) << name;
      EXPECT_EQ(coalescing.target, c1) << name;
    }
    // r would join c1's group through q; it may not while p is alive.
    const LivenessAnalysis::Coalescing& r =
        live.coalescing(*live.ValueIndex("r"));
    EXPECT_EQ(r.valid, !p_with_r);
    if (r.valid) EXPECT_EQ(r.target, c1);
  }
}

TEST(LivenessAnalysisDeathTest, DuplicateValueNamesAreFatal) {
  // The block's argument is named like a layer.
  model::LayerProto enter = L("j", k::kJumpOp, {"p"});
  enter.mutable_jump_op()->set_target_branch("l");
  model::LayerProto block = L("l", k::kBlockEntrance, {"j"});
  block.mutable_block_entrance()->add_arguments("p");
  const auto graph = GraphOf({L("p", k::kInput), enter, block});
  EXPECT_EXIT(LivenessAnalysis{graph->layers()}, ::testing::ExitedWithCode(1),
              "^Internal error");
}

}  // namespace
}  // namespace korvex
