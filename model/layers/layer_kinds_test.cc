/*
 * Checks the kind predicates in two ways: tables and sample messages pin single answers, and
 * sweeps over the numbers 1 to 221 pin whole sets. MakeLayer supplies a message of a given kind,
 * which some tests then alter step by step so that one property at a time changes the answer. The
 * death tests expect kind 0 to end the process with exit code 1 and a message starting with
 * "Internal error".
 */
#include "model/layers/layer_kinds.h"

#include <algorithm>
#include <vector>

#include "gtest/gtest.h"
#include "model/layers/layer_predicates.h"
#include "model/testing/layer_protos.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using ::korvex::testing::MakeLayer;

TEST(LayerKindPredicatesTest, SourceIoAndDataMovementKinds) {
  struct Case {
    LayerType kind;
    bool source;
    bool io_or_padding;
    bool data_movement;
  };
  // The rows mix the three properties: CONSTANT has all of them and CONVOLUTION none. RESCALING,
  // 207, also probes the gap between the movement ranges that end at 206 and start at 208.
  const Case cases[] = {
      {k::kConstant, true, true, true},
      {k::kRescaling, false, true, false},
      {k::kConcatenation, false, false, true},
      {k::kBroadcast, false, false, true},
      {k::kTensorMovement, false, false, true},
      {k::kConvolution, false, false, false},
      {k::kInterDieOutput, false, true, true},
  };
  for (const Case& c : cases) {
    const model::LayerProto layer = MakeLayer("l", c.kind);
    EXPECT_EQ(LayerIsSourceKind(layer), c.source) << c.kind;
    EXPECT_EQ(LayerIsIoOrPaddingKind(layer), c.io_or_padding) << c.kind;
    EXPECT_EQ(LayerKindIsDataMovement(c.kind), c.data_movement) << c.kind;
  }
  // The totals catch a kind that slips into or out of a set without having a row in the table.
  int io_kinds = 0;
  int movement_kinds = 0;
  // 221 is the highest kind, so a kind with a larger number needs this bound raised, here and in
  // the other sweeps.
  for (LayerType kind = 1; kind < 222; ++kind) {
    if (!IsKnownLayerKind(kind)) continue;
    io_kinds += LayerIsIoOrPaddingKind(MakeLayer("l", kind));
    movement_kinds += LayerKindIsDataMovement(kind);
  }
  EXPECT_EQ(io_kinds, 13);
  // The 31 are 12 kinds listed in the switch plus ranges of 5, 4, 4 and 6.
  EXPECT_EQ(movement_kinds, 31);
}

TEST(LayerKindPredicatesTest, ScalarIdentityIsASourceOnlyWithItsImmediate) {
  model::LayerProto identity = MakeLayer("s", k::kScalarOp);
  EXPECT_FALSE(LayerIsSourceKind(identity));
  identity.mutable_scalar_op()->set_immediate(3);
  EXPECT_TRUE(LayerIsSourceKind(identity));
  // The copy keeps the immediate, so the operation alone turns the answer to false.
  model::LayerProto add = identity;
  add.mutable_scalar_op()->set_op(model::ScalarOpLayerParameters::ADD);
  EXPECT_FALSE(LayerIsSourceKind(add));
}

TEST(LayerKindPredicatesTest, EightKindsKeepAParameterArray) {
  const std::vector<LayerType> expected = {
      k::kConvolution,           k::kDepthwiseConvolution,
      k::kFullyConnected,        k::kConstant,
      k::kTransposedConvolution, k::kSfc,
      k::kConvolution3d,         k::kRescaling};
  std::vector<LayerType> kinds;
  for (LayerType kind = 1; kind < 222; ++kind) {
    if (IsKnownLayerKind(kind) && LayerKindHasParameterArray(kind)) {
      kinds.push_back(kind);
    }
  }
  std::vector<LayerType> sorted = expected;
  std::sort(sorted.begin(), sorted.end());
  // The sweep collects kinds in rising order, so the expected list has to be sorted for the
  // vectors to match.
  EXPECT_EQ(kinds, sorted);
  EXPECT_EXIT(LayerKindHasParameterArray(k::kUnset),
              ::testing::ExitedWithCode(1), "^Internal error");
}

// Every known kind, in number order, for which `predicate` holds.
template <typename Predicate>
std::vector<LayerType> KindsWhere(Predicate predicate) {
  std::vector<LayerType> kinds;
  for (LayerType kind = 1; kind < 222; ++kind) {
    // The known-kind test has to stay on the left: IsConvolutionLikeKind is fatal on a number that
    // is no kind, and the first gap in the sweep would end the test.
    if (IsKnownLayerKind(kind) && predicate(kind)) kinds.push_back(kind);
  }
  return kinds;
}

// Takes its argument by value, so callers can pass a braced list in any order and have the copy
// sorted.
std::vector<LayerType> Sorted(std::vector<LayerType> kinds) {
  std::sort(kinds.begin(), kinds.end());
  return kinds;
}

TEST(LayerKindPredicatesTest, ConvolutionLikeKinds) {
  EXPECT_EQ(KindsWhere(IsConvolutionLikeKind),
            Sorted({k::kConvolution, k::kDepthwiseConvolution,
                    k::kFullyConnected, k::kTransposedConvolution, k::kSfc,
                    k::kMatrixMultiply, k::kConvolution3d}));
}

TEST(LayerKindPredicatesTest, KindsThatChooseTheirOwnOutputZLayout) {
  // With default parameters: a reduction lists no dimension and a movement
  // holds no step.
  EXPECT_EQ(KindsWhere([](LayerType kind) {
              return LayerOwnsOutputZLayout(MakeLayer("l", kind));
            }),
            Sorted({k::kConvolution, k::kFullyConnected, k::kInput, k::kSlice,
                    k::kConstant, k::kTransposedConvolution, k::kMultinomial,
                    k::kSfc, k::kOneHot, k::kConvolution3d, k::kInputShard,
                    k::kIndexedSlice, k::kBroadcast, k::kInternalPadding}));

  using Reduction = model::ReductionLayerParameters;
  model::LayerProto over_z = MakeLayer("r", k::kReduction);
  over_z.mutable_reduction()->add_dimensions(Reduction::Y);
  EXPECT_FALSE(LayerOwnsOutputZLayout(over_z));
  // The list is now Y and Z, which shows that Z need not be the only dimension.
  over_z.mutable_reduction()->add_dimensions(Reduction::Z);
  EXPECT_TRUE(LayerOwnsOutputZLayout(over_z));

  model::LayerProto duplicate = MakeLayer("t", k::kTensorMovement);
  duplicate.mutable_tensor_movement()->add_transforms()->mutable_duplicate();
  EXPECT_TRUE(LayerOwnsOutputZLayout(duplicate));
  // The first step is still the duplicate; only the count of two makes the answer false.
  model::LayerProto two_steps = duplicate;
  two_steps.mutable_tensor_movement()->add_transforms()->mutable_identity();
  EXPECT_FALSE(LayerOwnsOutputZLayout(two_steps));
  // The opposite case: the count is one, but the step is no duplicate.
  model::LayerProto identity = MakeLayer("t", k::kTensorMovement);
  identity.mutable_tensor_movement()->add_transforms()->mutable_identity();
  EXPECT_FALSE(LayerOwnsOutputZLayout(identity));
}

TEST(LayerKindPredicatesDeathTest, UnsetKindIsFatal) {
  EXPECT_EXIT(LayerKindIsDataMovement(k::kUnset), ::testing::ExitedWithCode(1),
              "^Internal error");
}

}  // namespace
}  // namespace korvex
