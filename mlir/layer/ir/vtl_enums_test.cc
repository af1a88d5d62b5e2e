#include "mlir/layer/ir/vtl_enums.h"

#include "gtest/gtest.h"

namespace mlir::veltran_layer {
namespace {

TEST(VtlEnumsTest, StringifyGivesTheSpellingOrEmpty) {
  EXPECT_EQ(stringifyCwiseOpType(static_cast<CwiseOpType>(18)), "POW");
  EXPECT_EQ(stringifyCwiseOpType(static_cast<CwiseOpType>(19)), "");
  EXPECT_EQ(stringifyActivationFunction(static_cast<ActivationFunction>(14)),
            "SOFTPLUS");
  EXPECT_EQ(stringifyActivationFunction(static_cast<ActivationFunction>(15)),
            "");
  EXPECT_EQ(stringifyDeviceType(DeviceType::XELO), "XELO");
  EXPECT_EQ(
      stringifyPreprocessingFunction(static_cast<PreprocessingFunction>(5)),
      "INTEGRAL_PART");
  EXPECT_EQ(stringifyFillValue(static_cast<FillValue>(3)), "FLOAT_ZERO");
  EXPECT_EQ(stringifyScalarOpType(static_cast<ScalarOpType>(7)), "SUBTRACT");
}

TEST(VtlEnumsTest, SymbolizeMatchesWholeSpellingsExactly) {
  EXPECT_EQ(symbolizeScalarOpType("IDENTITY"), ScalarOpType::IDENTITY);
  EXPECT_EQ(static_cast<uint32_t>(*symbolizeScalarOpType("IDENTITY")), 3u);
  EXPECT_FALSE(symbolizeScalarOpType("identity").has_value());
  EXPECT_EQ(static_cast<uint32_t>(*symbolizeDeviceType("XELO")), 1u);
  EXPECT_FALSE(symbolizeDeviceType("DIE ").has_value());
  EXPECT_EQ(static_cast<uint32_t>(*symbolizeCwiseOpType("LOGICAL_OR")), 17u);
  EXPECT_FALSE(symbolizeCwiseOpType("").has_value());
}

}  // namespace
}  // namespace mlir::veltran_layer
