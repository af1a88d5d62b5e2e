/*
 * Builds small named graphs and checks the chain queries on them, both for their results and for
 * the exits on broken preconditions. The diamond tests vary one thing at a time, such as the list,
 * a branch's kind or the join's input count, so that each rejection comes from a different step of
 * the query.
 */
#include "memory/layer_chain_queries.h"

#include <algorithm>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "memory/testing/graph_builders.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::GraphOf;
using ::korvex::testing::L;
using ::testing::ElementsAre;

TEST(LayerChainQueriesTest, SumInputBytesSkipsInputsMappedToTheLayer) {
  model::LayerProto wide = L("b", k::kInput);
  // The type is set before GraphOf reads the proto, making b four bytes wide while a keeps the one
  // byte of the default.
  wide.mutable_output_type()->set_data_type(model::SFIXED_INT32);
  const auto graph =
      GraphOf({L("a", k::kInput), wide, L("v", k::kVector, {"a", "b", "a"})});
  const Layer* a = &graph->LayerByName("a");
  const Layer* b = &graph->LayerByName("b");
  const Layer* v = &graph->LayerByName("v");
  EXPECT_EQ(SumInputBytesNotMappedTo({{a, a}, {b, b}}, *v), 1 + 4 + 1);
  // Mapping a to v drops both uses of a, which leaves only the 4 bytes of b.
  EXPECT_EQ(SumInputBytesNotMappedTo({{a, v}, {b, b}}, *v), 4);
  EXPECT_EXIT(SumInputBytesNotMappedTo({{a, a}}, *v),
              ::testing::ExitedWithCode(1), "^Internal error");
}

TEST(LayerChainQueriesTest, AppendInputChain) {
  const auto graph = GraphOf(
      {L("a", k::kInput), L("b", k::kInput), L("r", k::kRescaling, {"a"}),
       L("j", k::kVector, {"r", "b"}), L("s", k::kRescaling, {"j"})});
  Layer* a = &graph->LayerByName("a");
  Layer* r = &graph->LayerByName("r");
  Layer* s = &graph->LayerByName("s");
  std::vector<Layer*> list;
  // With `from` equal to `to` the walk handles one layer and stops, so the second call finds s
  // already listed and returns false.
  EXPECT_TRUE(AppendInputChain(s, s, list));
  EXPECT_FALSE(AppendInputChain(s, s, list));
  list.clear();
  // The chain may end at a although a has no inputs, and the list runs from the consumer up to the
  // input.
  EXPECT_TRUE(AppendInputChain(r, a, list));
  EXPECT_THAT(list, ElementsAre(r, a));
  // The join j has two inputs before the chain reaches a.
  EXPECT_EXIT(AppendInputChain(s, a, list), ::testing::ExitedWithCode(1),
              "^Internal error");
}

TEST(LayerChainQueriesTest, RescalingDiamonds) {
  const auto graph = GraphOf(
      {L("a", k::kInput), L("f", k::kRescaling, {"a"}),
       L("r1", k::kRescaling, {"f"}), L("r2", k::kRescaling, {"f"}),
       L("r3", k::kRescaling, {"r2"}), L("j", k::kVector, {"r1", "r3"})});
  auto layer = [&](const char* name) { return &graph->LayerByName(name); };
  const std::vector<Layer*> all = {layer("a"),  layer("f"),  layer("r1"),
                                   layer("r2"), layer("r3"), layer("j")};
  EXPECT_TRUE(IsRescalingDiamondMember(*layer("r1"), all));
  // The upward walk passes r2, which has one consumer, and stops at f, which has two; the downward
  // walk stops at j at once.
  EXPECT_TRUE(IsRescalingDiamondMember(*layer("r3"), all));
  // A branch layer missing from the list breaks the diamond.
  EXPECT_FALSE(IsRescalingDiamondMember(
      *layer("r1"), {layer("f"), layer("r1"), layer("r3"), layer("j")}));
  // The fork has two consumers, so f itself is no member.
  EXPECT_FALSE(IsRescalingDiamondMember(*layer("f"), all));
}

TEST(LayerChainQueriesTest, DiamondMembershipByListAndBranchKinds) {
  // f forks into r1 and o2 -> r3; j joins r1 and r3. o2 is RESCALING or not.
  auto diamond = [](LayerType second) {
    return GraphOf({L("a", k::kInput), L("f", k::kRescaling, {"a"}),
                    L("r1", k::kRescaling, {"f"}), L("o2", second, {"f"}),
                    L("r3", k::kRescaling, {"o2"}),
                    L("j", k::kVector, {"r1", "r3"})});
  };
  struct Case {
    const char* what;
    LayerType second;
    // Names of the layers left out of the list passed to the query.
    std::vector<std::string> unlisted;
    bool member;
  };
  // Unlisting f or j fails the check of r1's direct neighbours. The pooling case passes that check
  // and both walks, and fails only when the branch starting at o2 is followed.
  const Case cases[] = {
      {"all listed", k::kRescaling, {}, true},
      {"the layer itself need not be listed", k::kRescaling, {"r1"}, true},
      {"its input unlisted", k::kRescaling, {"f"}, false},
      {"its consumer unlisted", k::kRescaling, {"j"}, false},
      {"another branch not rescaling", k::kPooling, {}, false},
  };
  for (const Case& c : cases) {
    // The graph is rebuilt for each case because the kind of o2 differs, and the list is refilled
    // with pointers into that graph.
    const auto graph = diamond(c.second);
    std::vector<Layer*> list;
    for (Layer* layer : graph->layers()) {
      if (std::find(c.unlisted.begin(), c.unlisted.end(), layer->name()) ==
          c.unlisted.end()) {
        list.push_back(layer);
      }
    }
    EXPECT_EQ(IsRescalingDiamondMember(graph->LayerByName("r1"), list),
              c.member)
        << c.what;
  }
}

TEST(LayerChainQueriesTest, JoinMustTakeEveryBranchOfTheFork) {
  // a forks into g and j3; the join j3 has three inputs.
  const auto graph = GraphOf({L("a", k::kInput), L("b", k::kInput),
                              L("g", k::kRescaling, {"a"}),
                              L("j3", k::kVector, {"g", "a", "b"})});
  std::vector<Layer*> all;
  for (Layer* layer : graph->layers()) all.push_back(layer);
  // From g the fork is a with two consumers and the join is j3 with three inputs, b being the
  // extra one, so the counts differ and the answer is false even with every layer listed.
  EXPECT_FALSE(IsRescalingDiamondMember(graph->LayerByName("g"), all));
}

}  // namespace
}  // namespace korvex
