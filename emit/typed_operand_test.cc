/*
 * Checks how typed operand records become the uniform operand. The first test pins the positions
 * of alternatives in the variant; the other two build records, pass them through
 * ConvertTypedOperand and compare the tag, scalar, values and layout with literal results. A local
 * Layout struct serves as the caller's layout record, and the tests share no state.
 */
#include "emit/typed_operand.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::emit {
namespace {

using ::testing::ElementsAre;

// The layout record of the second layout, as the caller keeps it.
struct Layout {
  std::string name;
};
using Typed = TypedOperand<Layout>;

TEST(TypedOperandTest, AlternativesInTheirOrder) {
  EXPECT_EQ(std::variant_size_v<Typed>, 24u);
  Typed bfloat = OperandRecord<int32_t, BFloat16Parts>{};
  EXPECT_EQ(bfloat.index(), 3u);
  Typed laid_out = LaidOutOperandRecord<int32_t, SignedScalar, Layout>{};
  EXPECT_EQ(laid_out.index(), 6u);
  Typed half = OperandRecord<FloatParts, HalfParts>{};
  EXPECT_EQ(half.index(), 16u);
  Typed last = LaidOutOperandRecord<FloatParts, FloatParts, Layout>{};
  EXPECT_EQ(last.index(), 23u);
}

TEST(TypedOperandTest, ScalarsAndValuesBecomeBitPatterns) {
  // Integer values, the bfloat16 parts of 1.0.
  OperandRecord<int32_t, BFloat16Parts> integer;
  integer.values = std::vector<int32_t>{-1, 7};
  integer.first = 5;
  integer.first_list = {1, 2};
  integer.second_list = {3};
  integer.second = -9;
  // The significand 128 is the leading one bit, which the packed form drops: 127 << 7 = 0x3F80.
  integer.scalar = {0, 127, 128};
  const UniformOperand<Layout> a = ConvertTypedOperand<Layout>(integer);
  EXPECT_EQ(a.tag, 2);
  EXPECT_EQ(a.scalar, 0x3F80u);
  EXPECT_THAT(std::get<1>(a.values), ElementsAre(0xFFFFFFFFu, 7u));
  EXPECT_EQ(a.first, 5);
  EXPECT_THAT(a.first_list, ElementsAre(1, 2));
  EXPECT_THAT(a.second_list, ElementsAre(3));
  EXPECT_EQ(a.second, -9);
  EXPECT_FALSE(a.layout.has_value());

  // Float values, an unsigned scalar.
  OperandRecord<FloatParts, UnsignedScalar> floats;
  // These are 1.0 and -3.0: the second has exponent 128 for a factor of 2 and significand 0xC00000
  // for 1.5.
  floats.values =
      std::vector<FloatParts>{{0, 127, 0x800000}, {1, 128, 0xC00000}};
  floats.scalar.value = 0xDEADBEEF;
  const UniformOperand<Layout> b = ConvertTypedOperand<Layout>(floats);
  EXPECT_EQ(b.tag, 5);
  EXPECT_THAT(std::get<1>(b.values), ElementsAre(0x3F800000u, 0xC0400000u));
  EXPECT_EQ(b.scalar, 0xDEADBEEFu);

  // Half and float scalars keep their own widths.
  OperandRecord<int32_t, HalfParts> half;
  // Here the significand is given without its leading bit: 0x8000 + 0x3C00 + 0x200 = 0xBE00, which
  // is -1.5.
  half.scalar = {1, 15, 0x200};
  EXPECT_EQ(ConvertTypedOperand<Layout>(half).scalar, 0xBE00u);
  OperandRecord<int32_t, FloatParts> single;
  single.scalar = {0, 128, 0x800000};
  EXPECT_EQ(ConvertTypedOperand<Layout>(single).scalar, 0x40000000u);
}

TEST(TypedOperandTest, CallablesAndLayoutRecordsAreCopied) {
  LaidOutOperandRecord<FloatParts, SignedScalar, Layout> laid_out;
  laid_out.values = OperandValuesCallback([] {
    return std::vector<uint32_t>{1, 2, 3};
  });
  laid_out.layout_index = 4;
  laid_out.layout.name = "weights";
  laid_out.scalar.value = -2;
  const UniformOperand<Layout> a = ConvertTypedOperand<Layout>(laid_out);
  // The tag follows the record's declared value type, not the callback, whose patterns pass
  // through unconverted.
  EXPECT_EQ(a.tag, 5);
  EXPECT_THAT(std::get<0>(a.values)(), ElementsAre(1u, 2u, 3u));
  ASSERT_TRUE(a.layout.has_value());
  EXPECT_EQ(a.layout->first, 4);
  EXPECT_EQ(a.layout->second.name, "weights");
  EXPECT_EQ(a.scalar, 0xFFFFFFFEu);

  // An empty callable stays empty.
  OperandRecord<int32_t, SecondSignedScalar> empty;
  // A default record holds the first alternative of `values`, a callback without a target, so
  // std::get<0> is valid here.
  const UniformOperand<Layout> b = ConvertTypedOperand<Layout>(empty);
  EXPECT_FALSE(static_cast<bool>(std::get<0>(b.values)));
}

}  // namespace
}  // namespace korvex::emit
