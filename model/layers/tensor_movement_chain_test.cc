/*
 * Checks the chain questions on small chains built in memory, with no layer around them. A helper
 * turns a list of step kinds into a chain, and each test then compares the answers for chains that
 * differ in kind, order or dimensions.
 */
#include "model/layers/tensor_movement_chain.h"

#include <vector>

#include "gtest/gtest.h"

namespace korvex {
namespace {

using Step = model::TensorTransformProto;

// A chain of steps of the given kinds, each with default contents.
TensorMovementChain ChainOf(const std::vector<Step::TransformCase>& kinds) {
  TensorMovementChain chain;
  for (Step::TransformCase kind : kinds) {
    // The step is added before its kind is chosen, so the chain has one step per entry of `kinds`,
    // in the same order. Calling a mutable accessor is enough to select the kind, even though no
    // field of it is filled in.
    Step* step = chain.add_transforms();
    switch (kind) {
      case Step::kIdentity:
        step->mutable_identity();
        break;
      case Step::kPermute:
        step->mutable_permute();
        break;
      case Step::kReshape:
        step->mutable_reshape();
        break;
      case Step::kSlice:
        step->mutable_slice();
        break;
      case Step::kShift:
        step->mutable_shift();
        break;
      case Step::kDuplicate:
        step->mutable_duplicate();
        break;
      case Step::kIbReshape:
        step->mutable_ib_reshape();
        break;
      case Step::kPad:
        step->mutable_pad();
        break;
      case Step::kUnpad:
        step->mutable_unpad();
        break;
      case Step::kReverse:
        step->mutable_reverse();
        break;
      // The step stays in the chain without a kind, which lets a test cover unset steps.
      case Step::TRANSFORM_NOT_SET:
        break;
    }
  }
  return chain;
}

TEST(TensorMovementChainTest, JoinFourValues) {
  EXPECT_EQ(JoinFourValues({0, 1, 0, 0}, "/"), "0/1/0/0");
  EXPECT_EQ(JoinFourValues({-3, 12, 7, 0}, ", "), "-3, 12, 7, 0");
}

TEST(TensorMovementChainTest, EmptyChainIsAnIdentityThatMovesNothing) {
  // With no steps, questions about every step hold and questions about some step do not.
  const TensorMovementChain empty;
  EXPECT_TRUE(ChainIsIdentity(empty));
  EXPECT_TRUE(ChainIsSliceOrPadOnly(empty));
  EXPECT_FALSE(ChainHasPermute(empty));
  EXPECT_FALSE(ChainHasPad(empty));
  EXPECT_FALSE(ChainHasBatchDuplicate(empty));
  EXPECT_FALSE(ChainFirstOpRearranges(empty));
}

TEST(TensorMovementChainTest, StepKindPredicates) {
  // Slice and pad alone would pass the slice-or-pad question; the reshape and the duplicate
  // between them make it fail. Permute is the one kind asked about below that is left out.
  const auto chain =
      ChainOf({Step::kSlice, Step::kReshape, Step::kDuplicate, Step::kPad});
  EXPECT_FALSE(ChainIsIdentity(chain));
  EXPECT_FALSE(ChainHasPermute(chain));
  EXPECT_TRUE(ChainHasReshape(chain));
  EXPECT_TRUE(ChainHasDuplicate(chain));
  EXPECT_TRUE(ChainHasPad(chain));
  EXPECT_FALSE(ChainIsSliceOrPadOnly(chain));
  EXPECT_TRUE(ChainIsIdentity(ChainOf({Step::kIdentity, Step::kIdentity})));
  EXPECT_TRUE(ChainIsSliceOrPadOnly(
      ChainOf({Step::kIdentity, Step::kSlice, Step::kPad})));
  EXPECT_FALSE(ChainIsSliceOrPadOnly(ChainOf({Step::kSlice, Step::kUnpad})));
}

TEST(TensorMovementChainTest, FirstStepDecidesWhetherTheChainRearranges) {
  // The same two kinds in both orders give opposite answers, which shows that the later step has
  // no say.
  EXPECT_FALSE(ChainFirstOpRearranges(ChainOf({Step::kSlice, Step::kPermute})));
  EXPECT_TRUE(ChainFirstOpRearranges(ChainOf({Step::kPermute, Step::kSlice})));
  EXPECT_TRUE(ChainFirstOpRearranges(ChainOf({Step::kShift})));
  EXPECT_TRUE(ChainFirstOpRearranges(ChainOf({Step::kUnpad})));
  EXPECT_FALSE(ChainFirstOpRearranges(ChainOf({Step::kPad, Step::kShift})));
  // A step whose kind this build does not know counts as a rearrangement.
  EXPECT_TRUE(ChainFirstOpRearranges(ChainOf({Step::TRANSFORM_NOT_SET})));
}

TEST(TensorMovementChainTest, BatchDuplicateNeedsTheBatchDimension) {
  auto chain = ChainOf({Step::kSlice, Step::kDuplicate});
  // Index 1 is the duplicate, whose dimension list starts out empty. X alone is not enough; the
  // batch is then added second, so the whole list has to be searched, not just its first entry.
  auto* duplicate = chain.mutable_transforms(1)->mutable_duplicate();
  duplicate->add_dimensions(model::DIMENSION_X);
  EXPECT_FALSE(ChainHasBatchDuplicate(chain));
  duplicate->add_dimensions(model::DIMENSION_BATCH);
  EXPECT_TRUE(ChainHasBatchDuplicate(chain));
}

}  // namespace
}  // namespace korvex
