#include "memory/layer_scheduler.h"

#include <random>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "memory/testing/graph_builders.h"
#include "memory/testing/planner_harness.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::GraphOf;
using ::korvex::testing::L;
using ::korvex::testing::NamesOf;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

std::vector<std::string> Scheduled(
    const std::vector<model::LayerProto>& layers) {
  const auto graph = GraphOf(layers);
  LayerScheduler scheduler(/*partition_method_b=*/false);
  std::vector<std::string> names;
  for (const Layer* layer : scheduler.Schedule(*graph)) {
    names.push_back(layer->name());
  }
  return names;
}

TEST(LayerSchedulerTest, Chain) {
  EXPECT_THAT(Scheduled({L("in", k::kInput), L("a", k::kPooling, {"in"}),
                         L("b", k::kPooling, {"a"})}),
              ElementsAre("in", "a", "b"));
}

TEST(LayerSchedulerTest, FreeConsumersFirstThenWhatUnblocksAJoin) {
  // After a, c unlocks no bytes (its chain ends at d) while b would hold
  // its output for the join j, so c and d run first. Then b, and the source
  // e, which the join waits for, is suggested by its post-dominators.
  EXPECT_THAT(
      Scheduled({L("a", k::kInput), L("b", k::kPooling, {"a"}),
                 L("c", k::kPooling, {"a"}), L("e", k::kInput),
                 L("j", k::kVector, {"b", "e"}), L("d", k::kPooling, {"c"})}),
      ElementsAre("a", "c", "d", "b", "e", "j"));
}

TEST(LayerSchedulerTest, FetchIsNeverTheSuggestion) {
  EXPECT_THAT(Scheduled({L("a", k::kInput), L("f", k::kFetch, {"a"}),
                         L("b", k::kPooling, {"a"})}),
              ElementsAre("a", "b", "f"));
}

TEST(LayerSchedulerTest, ControlFlowKeepsModelOrder) {
  model::LayerProto enter = L("j", k::kJumpOp, {"p"});
  enter.mutable_jump_op()->set_target_branch("l");
  model::LayerProto back = L("z", k::kJumpOp, {"m"});
  back.mutable_jump_op()->set_target_branch("l");
  model::LayerProto block = L("l", k::kBlockEntrance, {"j", "z"});
  block.mutable_block_entrance()->add_arguments("x");
  EXPECT_THAT(Scheduled({L("p", k::kInput), enter, block,
                         L("m", k::kPooling, {"x"}), back}),
              ElementsAre("p", "j", "l", "m", "z"));
}

TEST(LayerSchedulerTest, LayersThatNeverBecomeReadyAreLeftOut) {
  // v reads nothing and is no source: neither it nor w ever becomes ready.
  EXPECT_THAT(Scheduled({L("a", k::kInput), L("v", k::kPooling),
                         L("w", k::kPooling, {"v"})}),
              ElementsAre("a"));
  EXPECT_THAT(Scheduled({L("v", k::kPooling)}), IsEmpty());
}

TEST(LayerSchedulerTest, RepeatedSchedulesOfNewGraphsAgree) {
  const std::vector<model::LayerProto> layers = {
      L("a", k::kInput), L("b", k::kPooling, {"a"}), L("c", k::kPooling, {"a"}),
      L("j", k::kVector, {"b", "c"})};
  LayerScheduler scheduler(false);
  std::vector<std::string> first;
  std::vector<std::string> second;
  {
    const auto graph = GraphOf(layers);
    for (const Layer* layer : scheduler.Schedule(*graph)) {
      first.push_back(layer->name());
    }
  }
  const auto graph = GraphOf(layers);
  for (const Layer* layer : scheduler.Schedule(*graph)) {
    second.push_back(layer->name());
  }
  EXPECT_EQ(first, second);
}

// Random graphs in model order: sources, single-input chains, joins of up
// to three earlier layers, outputs of 1, 2 or 4-byte elements (so that
// chains end where a layer's output grows). The walks that skip what they
// already learned, and the counts of readers left that stand for a walk over
// a layer's readers (a reader may read one layer twice), must schedule
// exactly as the plain walks.
TEST(LayerSchedulerTest, ShortcutWalksScheduleAsThePlainWalks) {
  std::mt19937 random(7);
  for (int trial = 0; trial < 300; ++trial) {
    const int count = 2 + static_cast<int>(random() % 60);
    std::vector<model::LayerProto> layers;
    for (int i = 0; i < count; ++i) {
      const std::string name = "l" + std::to_string(i);
      if (i == 0 || random() % 8 == 0) {
        layers.push_back(L(name, k::kInput));
        continue;
      }
      std::vector<std::string> inputs;
      // Mostly the layer just before, so that long chains form.
      inputs.push_back(random() % 4 == 0 ? "l" + std::to_string(random() % i)
                                         : "l" + std::to_string(i - 1));
      const int extra =
          random() % 5 == 0 ? 1 + static_cast<int>(random() % 2) : 0;
      for (int e = 0; e < extra; ++e) {
        inputs.push_back("l" + std::to_string(random() % i));
      }
      model::LayerProto layer =
          L(name, inputs.size() == 1 ? k::kPooling : k::kVector, inputs);
      layer.mutable_output_type()->set_data_type(
          static_cast<model::DataType>(random() % 3));
      layers.push_back(layer);
    }
    const auto graph = GraphOf(layers);
    for (bool method_b : {false, true}) {
      LayerScheduler shortcuts(method_b);
      LayerScheduler plain(method_b, /*walk_shortcuts=*/false);
      ASSERT_EQ(NamesOf(shortcuts.Schedule(*graph)),
                NamesOf(plain.Schedule(*graph)))
          << "trial " << trial;
    }
  }
}

TEST(LayerSchedulerDeathTest, PlanningWithUnscheduledLayersIsAnInternalError) {
  const auto graph = GraphOf(
      {L("a", k::kInput), L("v", k::kPooling), L("w", k::kPooling, {"v"})});
  ::korvex::testing::PlannerHarness planner;
  EXPECT_EXIT(planner.Run(*graph), ::testing::ExitedWithCode(1),
              "^Internal error");
}

}  // namespace
}  // namespace korvex
