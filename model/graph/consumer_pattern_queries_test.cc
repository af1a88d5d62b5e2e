/*
 * Builds small nets by layer name, links them so that consumers are known, and checks each pattern
 * against near misses that differ in one respect. Consumer order matters to the cost test, and
 * shapes matter only to the single-pixel one. The net is shaped after linking, and one shape is
 * changed later to turn an answer around.
 */
#include "model/graph/consumer_pattern_queries.h"

#include <string>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/testing/layer_net.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::LayerNet;
using ::korvex::testing::MakeInputLayer;
using ::korvex::testing::MakeLayer;
using ::testing::ExitedWithCode;

// `in` is there for the kind test: it is no RESHAPE, so its consumers are not looked at.
TEST(ConsumerPatternQueriesTest, ReshapeIntoSliceAndGather) {
  LayerNet net;
  net.Add(MakeInputLayer("in"));
  net.Add(MakeLayer("to_slice", k::kReshape, {"in"}));
  net.Add(MakeLayer("rescale", k::kRescaling, {"to_slice"}));
  net.Add(MakeLayer("slice", k::kDynamicSlice, {"rescale", "in"}));
  net.Add(MakeLayer("shared", k::kReshape, {"in"}));
  net.Add(MakeLayer("rescale2", k::kRescaling, {"shared"}));
  net.Add(MakeLayer("slice2", k::kIndexedSlice, {"rescale2"}));
  // Gives `rescale2` a second consumer, so the walk from `shared` stops there although `slice2`
  // would match.
  net.Add(MakeLayer("other", k::kVector, {"rescale2", "in"}));
  // Serves two checks: it is the second consumer that spoils `to_slice` for the slice pattern, and
  // it is the GATHER that the lookup has to find.
  net.Add(MakeLayer("gather", k::kGather, {"to_slice", "in"}));
  net.Link();
  EXPECT_FALSE(ReshapeFeedsSlice(net["to_slice"]));  // Two consumers.
  EXPECT_FALSE(ReshapeFeedsSlice(net["shared"]));    // A shared RESCALING.
  EXPECT_FALSE(ReshapeFeedsSlice(net["in"]));

  LayerNet chain;
  chain.Add(MakeInputLayer("in"));
  chain.Add(MakeLayer("reshape", k::kReshape, {"in"}));
  chain.Add(MakeLayer("r1", k::kRescaling, {"reshape"}));
  // Two RESCALING layers in a row make the walk take more than one step before it reaches the
  // slice.
  chain.Add(MakeLayer("r2", k::kRescaling, {"r1"}));
  chain.Add(MakeLayer("slice", k::kIndexedSlice, {"r2"}));
  chain.Link();
  EXPECT_TRUE(ReshapeFeedsSlice(chain["reshape"]));

  // The GATHER reads `to_slice` as its data and `in` as its indices.
  EXPECT_EQ(GatherConsumerOf(net["to_slice"]), &net["gather"]);
  // `in` does feed the GATHER, but as input 1, so it does not count.
  EXPECT_EQ(GatherConsumerOf(net["in"]), nullptr);
}

TEST(ConsumerPatternQueriesTest, CheapestSharedFullyConnected) {
  LayerNet net;
  net.Add(MakeInputLayer("in"));
  for (const char* name : {"fc_a", "fc_b", "fc_c"}) {
    model::LayerProto fc = MakeLayer(name, k::kFullyConnected, {"in"});
    // The added sub-parameters entry is what sets these three layers apart from `plain`, which
    // reads the same input.
    fc.mutable_fully_connected()->add_sub_parameters();
    net.Add(fc);
  }
  net.Add(MakeLayer("plain", k::kFullyConnected, {"in"}));
  net.Link();
  // Equal costs: the first in consumer order is the cheapest.
  auto equal = [](const Layer&) { return 5; };
  EXPECT_FALSE(IsNotCheapestSharedFullyConnected(net["fc_a"], equal));
  EXPECT_TRUE(IsNotCheapestSharedFullyConnected(net["fc_b"], equal));
  auto c_cheapest = [](const Layer& l) { return l.name() == "fc_c" ? 1 : 5; };
  // The costs are 5, 5, 1 in consumer order, so the minimum moves from `fc_a` to `fc_c` and the
  // first place no longer helps `fc_a`.
  EXPECT_TRUE(IsNotCheapestSharedFullyConnected(net["fc_a"], c_cheapest));
  EXPECT_FALSE(IsNotCheapestSharedFullyConnected(net["fc_c"], c_cheapest));
  // `plain` would cost 5 against 1, yet the answer is false, because the kind test comes before
  // any comparison.
  EXPECT_FALSE(IsNotCheapestSharedFullyConnected(net["plain"], c_cheapest));
  // nullptr becomes an empty std::function, which the check at the top of the query turns into an
  // exit with code 1.
  EXPECT_EXIT(IsNotCheapestSharedFullyConnected(net["fc_a"], nullptr),
              ExitedWithCode(1), "");
}

TEST(ConsumerPatternQueriesTest, PaddedIdentityAndPointwiseChains) {
  LayerNet net;
  net.Add(MakeInputLayer("in"));
  net.Add(MakeLayer("pad", k::kZeroPadding, {"in"}));
  net.Add(MakeLayer("identity", k::kIdentity, {"pad"}));
  net.Add(MakeLayer("concat", k::kConcatenation, {"identity", "in"}));
  net.Add(MakeLayer("pad2", k::kZeroPadding, {"in"}));
  net.Add(MakeLayer("shared", k::kIdentity, {"pad2"}));
  // A second consumer of `pad2`, which keeps `shared` from being a layout identity.
  net.Add(MakeLayer("beside", k::kVector, {"pad2", "shared"}));
  // An identity after a padding that feeds an x concatenation.
  net.Add(MakeLayer("pad3", k::kZeroPadding, {"in"}));
  net.Add(MakeLayer("x_identity", k::kIdentity, {"pad3"}));
  model::LayerProto x_concat =
      MakeLayer("x_concat", k::kConcatenation, {"x_identity", "in"});
  x_concat.mutable_concatenation()->set_mode(
      model::ConcatenationLayerParameters::X);
  net.Add(x_concat);
  net.Add(MakeLayer("r", k::kRescaling, {"in"}));
  net.Add(MakeLayer("v", k::kVector, {"r", "r"}));
  // Its input `in` is not pointwise, which spoils the chain for `v` but not for `r`: the query
  // looks one consumer ahead and no further.
  net.Add(MakeLayer("w", k::kVector, {"v", "in"}));
  net.Link();
  // One pixel for every layer, so the first chain checks turn on kinds alone.
  net.SetShapeOfAll(1, 1, 1, 4);
  EXPECT_TRUE(IsPaddedConcatIdentity(net["identity"]));
  EXPECT_FALSE(IsPaddedConcatIdentity(net["pad"]));
  EXPECT_FALSE(IsPaddedConcatIdentity(net["x_identity"]));
  // The identity is the padding's only consumer; `shared` is not.
  EXPECT_TRUE(IsPaddedLayoutIdentity(net["identity"]));
  EXPECT_FALSE(IsPaddedLayoutIdentity(net["shared"]));
  EXPECT_FALSE(IsPaddedLayoutIdentity(net["pad"]));
  EXPECT_TRUE(IsSinglePixelPointwiseChain(net["r"]));
  // `w` is also fed by the INPUT.
  EXPECT_FALSE(IsSinglePixelPointwiseChain(net["v"]));
  // Only the shape of `r` changes here; its kind and consumers still fit, so the false below comes
  // from the pixel test.
  net.SetShape("r", 1, 2, 1, 4);
  EXPECT_FALSE(IsSinglePixelPointwiseChain(net["r"]));
}

}  // namespace
}  // namespace korvex
