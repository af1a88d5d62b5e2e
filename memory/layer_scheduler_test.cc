#include "memory/layer_scheduler.h"

#include <random>
#include <string>
#include <vector>

#include "absl/strings/ascii.h"
#include "absl/strings/numbers.h"
#include "absl/strings/str_split.h"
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

// Layers from "name=in", "name=pool(input) dtN" and "name=vec(a,b) dtN"
// items separated by ";", N the output data type.
std::vector<model::LayerProto> LayersOf(const std::string& text) {
  std::vector<model::LayerProto> layers;
  for (absl::string_view item :
       absl::StrSplit(text, ';', absl::SkipWhitespace())) {
    item = absl::StripAsciiWhitespace(item);
    const std::vector<std::string> parts =
        absl::StrSplit(item, absl::ByAnyChar("=(), "), absl::SkipEmpty());
    if (parts[1] == "in") {
      layers.push_back(L(parts[0], k::kInput));
      continue;
    }
    const bool vector = parts[1] == "vec";
    std::vector<std::string> inputs(parts.begin() + 2, parts.end() - 1);
    model::LayerProto layer =
        L(parts[0], vector ? k::kVector : k::kPooling, inputs);
    int type = 0;
    EXPECT_TRUE(absl::SimpleAtoi(parts.back().substr(2), &type)) << item;
    layer.mutable_output_type()->set_data_type(
        static_cast<model::DataType>(type));
    layers.push_back(layer);
  }
  return layers;
}

// Element widths: type 0 one byte, 1 two bytes, 2 four bytes.
TEST(LayerSchedulerTest, SmallGraphsScheduleByFreedBytes) {
  struct Case {
    const char* why;
    const char* graph;
    std::vector<std::string> order;
  };
  const std::vector<Case> cases = {
      {"with no gain to go by, the ready layer of the greatest height",
       "l0=in; l1=in; l2=in; l3=vec(l2,l1) dt2; l4=pool(l3) dt2; "
       "l5=vec(l0,l2) dt2",
       {"l1", "l2", "l3", "l4", "l0", "l5"}},
      {"the suggested consumer unlocks the fewest bytes",
       "l0=in; l1=pool(l0) dt1; l2=pool(l0) dt0; l3=vec(l2,l1) dt0",
       {"l0", "l2", "l1", "l3"}},
      {"the suggestion leading to a blocked join has the most "
       "post-dominators",
       "l0=in; l1=vec(l0,l0) dt0; l2=pool(l0) dt0; l3=pool(l0) dt2; "
       "l4=pool(l0) dt1; l5=pool(l4) dt1; l6=vec(l5,l3) dt1; "
       "l7=vec(l6,l1) dt2; l8=pool(l7) dt2",
       {"l0", "l2", "l1", "l4", "l5", "l3", "l6", "l7", "l8"}},
      {"a source whose join still waits for other inputs is not taken for its "
       "gain",
       "l0=in; l1=in; l2=vec(l0,l1) dt0; l3=in; l4=pool(l0) dt1",
       {"l0", "l4", "l3", "l1", "l2"}},
      {"a negative gain does not override the suggestion",
       "l0=in; l1=vec(l0,l0) dt1; l2=vec(l1,l0) dt2; l3=in; l4=pool(l3) dt1",
       {"l0", "l1", "l2", "l3", "l4"}},
      {"only an input read for the last time is freed",
       "l0=in; l1=pool(l0) dt1; l2=vec(l0,l0) dt1",
       {"l0", "l1", "l2"}},
      {"a layer pays for the buffer it allocates",
       "l0=in; l1=vec(l0,l0) dt1; l2=vec(l1,l0) dt2; l3=pool(l0) dt2",
       {"l0", "l3", "l1", "l2"}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(Scheduled(LayersOf(c.graph)), c.order) << c.why;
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
