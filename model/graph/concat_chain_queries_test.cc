#include "model/graph/concat_chain_queries.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::LayerNet;
using ::korvex::testing::MakeEntranceLayer;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeJumpLayer;
using ::korvex::testing::MakeLayer;
using ::testing::ExitedWithCode;

// Shapes the named layers with batch 1, a 2x2 plane and their z, then
// lets each concatenation work out its offsets.
void Shape(LayerNet& net, const std::vector<std::pair<std::string, int>>& z) {
  for (const auto& [name, depth] : z) net.SetShape(name, 1, 2, 2, depth);
  for (Layer* layer : net.layers()) {
    if (layer->kind() == k::kConcatenation) layer->UpdateOutputShape();
  }
}

TEST(ConcatChainQueriesTest, OffsetsAddUpAlongTheChain) {
  LayerNet net;
  for (const char* name : {"a", "b", "x", "w"}) net.Add(MakeInputLayer(name));
  net.Add(MakeLayer("c", k::kConcatenation, {"a", "b", "x"}));
  net.Add(MakeLayer("d", k::kConcatenation, {"w", "c"}));
  model::LayerProto x_concat = MakeLayer("xc", k::kConcatenation, {"b", "b"});
  x_concat.mutable_concatenation()->set_mode(
      model::ConcatenationLayerParameters::X);
  net.Add(x_concat);
  // `a` feeds c and then e: the chain follows c.
  net.Add(MakeLayer("e", k::kConcatenation, {"a", "w"}));
  net.Link();
  Shape(net, {{"a", 16}, {"b", 32}, {"x", 8}, {"w", 4}});

  // c's offsets are 0, 16, 48; d puts c after w's 4 channels.
  EXPECT_EQ(ZOffsetInConcatChain(net["x"]), 48 + 4);
  EXPECT_EQ(FinalConcatZSize(net["x"]), 60);
  EXPECT_EQ(ZOffsetInConcatChain(net["a"]), 0 + 4);
  // b's first consumer is c; the x concatenation is no link.
  EXPECT_EQ(ZOffsetInConcatChain(net["b"]), 16 + 4);
  EXPECT_EQ(FinalConcatZSize(net["w"]), 60);
  EXPECT_EQ(FinalConcatZSize(net["d"]), 60);
  EXPECT_EQ(ZOffsetInConcatChain(net["d"]), 0);

  LayerNet alone;
  for (const char* name : {"a", "b", "x"}) alone.Add(MakeInputLayer(name));
  alone.Add(MakeLayer("c", k::kConcatenation, {"a", "b", "x"}));
  alone.Link();
  Shape(alone, {{"a", 16}, {"b", 32}, {"x", 8}});
  EXPECT_EQ(ZOffsetInConcatChain(alone["x"]), 48);
}

TEST(ConcatChainQueriesTest, ChainsThroughJumpsIntoBlocks) {
  // `v` is jumped first into a block that makes no copy of it (passed
  // over), then into one whose copy feeds a concatenation after `u`.
  LayerNet net;
  net.Add(MakeInputLayer("u"));
  net.Add(MakeInputLayer("v"));
  net.Add(MakeJumpLayer("skip", {"v"}, "unused"));
  net.Add(MakeEntranceLayer("unused", {"skip"}, {"p"}));
  net.Add(MakeJumpLayer("jump", {"v"}, "block"));
  net.Add(MakeEntranceLayer("block", {"jump"}, {"arg"}));
  net.Add(MakeLayer("copy", k::kArgumentCopy, {"arg"}));
  net.Add(MakeLayer("cat", k::kConcatenation, {"u", "copy"}));
  net.Add(MakeLayer("scalar", k::kScalarOp, {"u"}));
  net.Add(MakeLayer("scalar_cat", k::kConcatenation, {"u", "scalar"}));
  net.Link();
  Shape(net, {{"u", 16}, {"v", 8}, {"copy", 8}, {"scalar", 1}});

  EXPECT_EQ(ZOffsetInConcatChain(net["v"]), 16);
  EXPECT_EQ(FinalConcatZSize(net["v"]), 24);
  EXPECT_EQ(NthInputIndexOf(net["cat"], net["v"], 0), 1);
  // A scalar-domain layer has no place in a chain.
  EXPECT_EQ(ZOffsetInConcatChain(net["scalar"]), 0);
}

TEST(ConcatChainQueriesTest, NthInputIndex) {
  LayerNet net;
  net.Add(MakeInputLayer("a"));
  net.Add(MakeInputLayer("b"));
  net.Add(MakeLayer("c", k::kConcatenation, {"a", "b", "a"}));
  net.Link();
  EXPECT_EQ(NthInputIndexOf(net["c"], net["a"], 0), 0);
  EXPECT_EQ(NthInputIndexOf(net["c"], net["a"], 1), 2);
  EXPECT_EQ(NthInputIndexOf(net["c"], net["b"], 0), 1);
  EXPECT_EXIT(NthInputIndexOf(net["c"], net["b"], 1), ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
