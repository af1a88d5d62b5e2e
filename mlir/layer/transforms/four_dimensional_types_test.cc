/*
 * Checks the rank-4 type mapping and the matching axis mapping with tables of small cases. Types
 * are uniqued in their context, so expected and actual types can be compared directly, provided
 * both come from the fixture's one context.
 */
#include "mlir/layer/transforms/four_dimensional_types.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "gtest/gtest.h"
#include "mlir/Dialect/Quant/QuantOps.h"
#include "mlir/Dialect/Quant/QuantTypes.h"
#include "mlir/IR/BuiltinTypes.h"
#include "mlir/IR/MLIRContext.h"

namespace mlir::veltran_layer {
namespace {

class FourDimensionalTypesTest : public ::testing::Test {
 protected:
  // The quantized element type used below belongs to this dialect, which must be loaded before
  // such a type is created.
  FourDimensionalTypesTest() {
    context_.loadDialect<quant::QuantizationDialect>();
  }

  RankedTensorType Tensor(llvm::ArrayRef<int64_t> shape) {
    return RankedTensorType::get(shape, FloatType::getF32(&context_));
  }

  MLIRContext context_;
};

TEST_F(FourDimensionalTypesTest, EveryRankInBothForms) {
  struct Case {
    std::vector<int64_t> shape, conservative, batch_aware;
  };
  // Each row gives the input, the form without a kept batch and the form with it. The two differ
  // only for ranks 1 to 3, and not for {1, 5}, where the batch is itself 1. In the last row 2 * 3
  // * 4 folds to 24.
  const Case cases[] = {
      {{}, {1, 1, 1, 1}, {1, 1, 1, 1}},
      {{7}, {1, 1, 1, 7}, {7, 1, 1, 1}},
      {{1, 5}, {1, 1, 1, 5}, {1, 1, 1, 5}},
      {{2, 3}, {1, 1, 2, 3}, {2, 1, 1, 3}},
      {{2, 3, 4}, {1, 2, 3, 4}, {2, 1, 3, 4}},
      {{2, 3, 4, 5}, {2, 3, 4, 5}, {2, 3, 4, 5}},
      {{2, 3, 4, 5, 6}, {6, 4, 5, 6}, {6, 4, 5, 6}},
      {{2, 3, 4, 5, 6, 7}, {24, 5, 6, 7}, {24, 5, 6, 7}},
  };
  for (const Case& c : cases) {
    RankedTensorType type = Tensor(c.shape);
    EXPECT_EQ(NormalizeTypeTo4D(type, false), Tensor(c.conservative))
        << "rank " << c.shape.size();
    EXPECT_EQ(NormalizeTypeTo4D(type, true), Tensor(c.batch_aware))
        << "rank " << c.shape.size();
  }
}

TEST_F(FourDimensionalTypesTest, KeepsElementTypesAndNonTensors) {
  // Flags of 0 make the 8-bit storage unsigned, which the range 0 to 255 needs.
  auto quantized = quant::UniformQuantizedType::get(
      0, IntegerType::get(&context_, 8), FloatType::getF32(&context_), 0.5, 3,
      0, 255);
  EXPECT_EQ(NormalizeTypeTo4D(RankedTensorType::get({3}, quantized), false),
            RankedTensorType::get({1, 1, 1, 3}, quantized));
  Type unranked = UnrankedTensorType::get(FloatType::getF32(&context_));
  EXPECT_EQ(NormalizeTypeTo4D(unranked, true), unranked);
  Type none = NoneType::get(&context_);
  EXPECT_EQ(NormalizeTypeTo4D(none, false), none);
}

// A folded extent past int32 has no four-dimensional form instead of a
// wrapped one; a dynamic one stays dynamic.
TEST_F(FourDimensionalTypesTest, FoldedExtentsAreMultipliedIn64Bits) {
  // 65536 * 65536 is 2^32, which would wrap to 0 in 32 bits; the next case, 65536 * 32767 =
  // 2147418112, still fits below 2147483647.
  EXPECT_FALSE(NormalizeTypeTo4D(Tensor({65536, 65536, 1, 1, 1}), false));
  EXPECT_EQ(NormalizeTypeTo4D(Tensor({65536, 32767, 1, 1, 1}), false),
            Tensor({int64_t{65536} * 32767, 1, 1, 1}));
  EXPECT_EQ(
      NormalizeTypeTo4D(Tensor({ShapedType::kDynamic, 2, 3, 4, 5}), false),
      Tensor({ShapedType::kDynamic, 3, 4, 5}));
}

TEST(CarryAxisOverTest, KeepsTheDistanceFromTheEnd) {
  struct Case {
    int64_t axis, old_rank;
    bool batch_form;
    std::optional<int32_t> expected;
  };
  // The new rank is 4 throughout. In rank 6, axis 2 is -4 from the end and lands on the folded
  // extent, while axis 1 is -5 and has no place. The last two rows name the same batch axis from
  // either end, and both are refused.
  const Case cases[] = {
      {1, 3, false, 2},
      {-1, 2, false, 3},
      {0, 2, false, 2},
      {2, 5, false, 1},
      {0, 5, false, std::nullopt},
      {2, 6, false, 0},
      {1, 6, false, std::nullopt},
      {3, 3, false, std::nullopt},  // Outside the old rank.
      {1, 2, true, 3},
      {0, 2, true, std::nullopt},
      {-2, 2, true, std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(CarryAxisOver(c.axis, c.old_rank, 4, c.batch_form), c.expected)
        << "axis " << c.axis << " of rank " << c.old_rank
        << (c.batch_form ? " in the batch form" : "");
}

}  // namespace
}  // namespace mlir::veltran_layer
