/*
 * Checks the numeric results of the quantized-type helpers: a type is parsed from MLIR text or
 * built by a helper, sent through the helper under test, and read back through the quant dialect's
 * accessors. Scales are powers of two wherever results are compared exactly, so the expected
 * doubles carry no rounding. The last test passes arguments that break the helpers' preconditions
 * and matches part of the fatal message.
 */
#include "mlir/layer/ir/quantized_type_helpers.h"

#include "gtest/gtest.h"
#include "mlir/AsmParser/AsmParser.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

class QuantizedTypeHelpersTest : public ::testing::Test {
 protected:
  // A parse failure is recorded with the offending text, but the null type is still returned,
  // because gtest's ASSERT macros can't be used in a function that returns a value.
  Type ParseType(llvm::StringRef text) {
    Type type = parseType(text, test_.context());
    EXPECT_TRUE(type) << text.str();
    return type;
  }
  // For text that must name a per-tensor type; the unchecked-result cast has no null outcome, so
  // per-axis text must go through ParseType instead.
  quant::UniformQuantizedType PerTensor(llvm::StringRef text) {
    return llvm::cast<quant::UniformQuantizedType>(ParseType(text));
  }

  // Types and attributes are uniqued in this context and are valid only while it lives. gtest
  // builds a new fixture for each test, so none may be kept across tests.
  VtlTestContext test_;
};

// Signedness is a flag of the quantized type, while the storage integer itself stays signless.
// That is why isSigned() and isSignlessInteger(8) both hold for s8.
TEST_F(QuantizedTypeHelpersTest, IntTypesSpanTheirWholeStorage) {
  auto s8 = GetUniformQuantizedIntType(8, true, 0, test_.context());
  EXPECT_EQ(s8.getStorageTypeMin(), -128);
  EXPECT_EQ(s8.getStorageTypeMax(), 127);
  EXPECT_TRUE(s8.isSigned());
  EXPECT_TRUE(s8.getStorageType().isSignlessInteger(8));
  EXPECT_EQ(s8.getScale(), 1.0);
  auto u8 = GetUniformQuantizedIntType(8, false, 0, test_.context());
  EXPECT_EQ(u8.getStorageTypeMin(), 0);
  EXPECT_EQ(u8.getStorageTypeMax(), 255);
  // The unsigned maximum is 2^16 - 1 = 65535; the zero point is passed through as given.
  auto u16 = GetUniformQuantizedIntType(16, false, 3, test_.context());
  EXPECT_EQ(u16.getStorageTypeMax(), 65535);
  EXPECT_EQ(u16.getZeroPoint(), 3);
}

// Only the container grows: a stored -128..127 in 16 bits means the same real values as before,
// because range, scale and zero point stay put.
TEST_F(QuantizedTypeHelpersTest, WideningKeepsTheStorageRange) {
  auto type = PerTensor("!quant.uniform<i8:f32, 0.5:-3>");
  auto wide = llvm::cast<quant::UniformQuantizedType>(
      WidenQuantizedStorageType(type, 16));
  EXPECT_EQ(wide.getStorageTypeIntegralWidth(), 16u);
  EXPECT_EQ(wide.getStorageTypeMin(), -128);
  EXPECT_EQ(wide.getStorageTypeMax(), 127);
  EXPECT_EQ(wide.getZeroPoint(), -3);
  // Storage of 8 bits is not narrower than 8, so the type comes back as it was; uniquing makes
  // this a comparison of identity.
  EXPECT_EQ(WidenQuantizedStorageType(type, 8), type);

  // Per-axis form: dimension 0 has two slices, the first with scale 0.5 and zero point 1, the
  // second with 0.25 and 2. Both must survive the widening.
  auto axis = llvm::cast<quant::QuantizedType>(
      ParseType("!quant.uniform<i8:f32:0, {0.5:1, 0.25:2}>"));
  auto wide_axis = llvm::cast<quant::UniformQuantizedPerAxisType>(
      WidenQuantizedStorageType(axis, 32));
  EXPECT_EQ(wide_axis.getStorageTypeIntegralWidth(), 32u);
  EXPECT_EQ(wide_axis.getScales().size(), 2u);
  // The tensors are unwrapped to their element types, 8 against 16 bits of storage.
  EXPECT_TRUE(HaveDifferentStorageWidths(RankedTensorType::get({2}, type),
                                         RankedTensorType::get({2}, wide)));
  EXPECT_FALSE(HaveDifferentStorageWidths(type, type));
  // i16 is wider than the i8 storage but is not quantized, and both sides must be quantized for a
  // true answer.
  EXPECT_FALSE(
      HaveDifferentStorageWidths(type, Builder(test_.context()).getI16Type()));
}

TEST_F(QuantizedTypeHelpersTest, RealRangeAndRequantization) {
  auto type = PerTensor("!quant.uniform<u8:f32, 0.5:128>");
  // The ends are (0 - 128) * 0.5 = -64 and (255 - 128) * 0.5 = 63.5.
  auto [low, high] = GetQuantizedRealRange(type);
  EXPECT_EQ(low, -64.0);
  EXPECT_EQ(high, 63.5);

  // [-1, 1] over 256 values: the zero point lands mid-range; signed storage
  // flips its top bit.
  auto unsigned_range = RequantizeForRealRange(type, -1.0, 1.0);
  // A width of 2 spread over 255 steps. The exact zero point would be 1 / (2 / 255) = 127.5, and
  // 128 is the integer expected for it. The scale has no exact binary form, hence the float
  // comparison.
  EXPECT_FLOAT_EQ(unsigned_range.getScale(), 2.0f / 255.0f);
  EXPECT_EQ(unsigned_range.getZeroPoint(), 128);
  auto signed_range = RequantizeForRealRange(
      PerTensor("!quant.uniform<i8:f32, 0.5:0>"), -1.0, 1.0);
  // Flipping the top bit of 128 gives 0, the matching place in -128..127.
  EXPECT_EQ(signed_range.getZeroPoint(), 128 ^ 128);
  EXPECT_EQ(signed_range.getStorageTypeMin(), -128);
}

// The source differs in scale, zero point and signedness, so each expectation shows which of the
// two types a property came from: 0.25 from the source, -3 and signed from the type.
TEST_F(QuantizedTypeHelpersTest, ClonesTakeOnlyTheScales) {
  auto type = PerTensor("!quant.uniform<i8:f32, 0.5:-3>");
  auto source = PerTensor("!quant.uniform<u8:f32, 0.25:7>");
  auto clone = llvm::cast<quant::UniformQuantizedType>(
      CloneQuantizedTypeWithParams(type, source));
  EXPECT_EQ(clone.getScale(), 0.25);
  EXPECT_EQ(clone.getZeroPoint(), -3);
  EXPECT_TRUE(clone.isSigned());
}

TEST_F(QuantizedTypeHelpersTest, DequantizesAndTestsZero) {
  // An APInt carries bits without a sign, so the flag decides: 200 read unsigned gives (200 - 128)
  // * 0.5 = 36, and the same eight bits read signed are 200 - 256 = -56.
  EXPECT_EQ(DequantizeStoredValue(llvm::APInt(8, 200), false, 128, 0.5), 36.0);
  EXPECT_EQ(DequantizeStoredValue(llvm::APInt(8, 200), true, 0, 1.0), -56.0);

  Builder builder(test_.context());
  // Negative zero counts although its sign bit is set, and 1e-30 does not, so the test is by value
  // and without tolerance.
  EXPECT_TRUE(
      IsZeroValue(builder.getF32FloatAttr(-0.0f), builder.getF32Type()));
  EXPECT_FALSE(
      IsZeroValue(builder.getF32FloatAttr(1e-30f), builder.getF32Type()));
  EXPECT_TRUE(IsZeroValue(builder.getIntegerAttr(builder.getI1Type(), 0),
                          builder.getI1Type()));
  // Every float type has its zero, 8-bit floats included.
  const FloatType f8 = builder.getFloat8E4M3FNType();
  EXPECT_TRUE(IsZeroValue(builder.getFloatAttr(f8, 0.0), f8));
  EXPECT_FALSE(IsZeroValue(builder.getFloatAttr(f8, 1.0), f8));
  auto quantized = PerTensor("!quant.uniform<u8:f32, 0.5:200>");
  // Zero of a quantized type is the stored zero point: (200 - 200) * 0.5 = 0, while a stored 0
  // stands for (0 - 200) * 0.5 = -100. The attribute's i8 is signless, so the quantized type has
  // to say that the bits mean 200 and not -56.
  EXPECT_TRUE(
      IsZeroValue(builder.getIntegerAttr(builder.getI8Type(), 200), quantized));
  EXPECT_FALSE(
      IsZeroValue(builder.getIntegerAttr(builder.getI8Type(), 0), quantized));

  auto i32 = builder.getI32Type();
  auto tensor = RankedTensorType::get({3}, i32);
  // A single attribute for the whole tensor makes a splat; the next case has separate elements
  // with the non-zero one last, so stopping early would miss it.
  EXPECT_TRUE(AllElementsSatisfy(
      DenseElementsAttr::get(tensor, builder.getI32IntegerAttr(0)), i32));
  EXPECT_FALSE(AllElementsSatisfy(
      DenseIntElementsAttr::get(tensor, llvm::ArrayRef<int32_t>{0, 0, 1}),
      i32));
  // Two zeros of different bits: not a splat, every element looked at.
  const DenseFPElementsAttr zeros =
      DenseFPElementsAttr::get(RankedTensorType::get({2}, builder.getF32Type()),
                               llvm::ArrayRef<float>{0.0f, -0.0f});
  ASSERT_FALSE(zeros.isSplat());
  EXPECT_TRUE(AllElementsSatisfy(zeros, builder.getF32Type()));
  // A tensor without elements holds vacuously, and there is no first element to read.
  EXPECT_TRUE(AllElementsSatisfy(
      DenseIntElementsAttr::get(RankedTensorType::get({0}, i32),
                                llvm::ArrayRef<int32_t>{}),
      i32));
}

TEST_F(QuantizedTypeHelpersTest, BrokenPreconditionsEndTheProcess) {
  // The 32-bit storage is refused for its width; the range [-1, 1] is itself valid.
  auto wide = PerTensor("!quant.uniform<i32:f32, 0.5:0>");
  EXPECT_FATAL_LINE(RequantizeForRealRange(wide, -1.0, 1.0),
                    "RequantizeForRealRange: 32-bit storage");
  auto axis = llvm::cast<quant::QuantizedType>(
      ParseType("!quant.uniform<i8:f32:0, {0.5:1}>"));
  // A per-axis source has a list of scales, which a per-tensor type has no place for.
  EXPECT_FATAL_LINE(CloneQuantizedTypeWithParams(wide, axis),
                    "source is not per tensor");
  Builder builder(test_.context());
  // MLIR's index type is separate from its integer types, so it is none of the element kinds the
  // helper handles.
  EXPECT_FATAL_LINE(IsZeroValue(builder.getUnitAttr(), builder.getIndexType()),
                    "IsZeroValue");
}

}  // namespace
}  // namespace mlir::veltran_layer
