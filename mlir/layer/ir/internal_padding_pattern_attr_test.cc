/*
 * Tests which attributes count as padding descriptors, and the two ways of building them. The
 * table-driven part parses attribute text and asks isa, so classof is tried on dictionaries that
 * get never made. The other tests go through get and ShapeToTensorShapeAttr and read the parts
 * back.
 */
#include "mlir/layer/ir/internal_padding_pattern_attr.h"

#include <string>

#include "gtest/gtest.h"
#include "mlir/AsmParser/AsmParser.h"
#include "mlir/layer/ir/vtl_test_context.h"

namespace mlir::veltran_layer {
namespace {

struct ClassofCase {
  // Used as the suffix of the generated test name, so it must be unique and made of letters,
  // digits or underscores.
  std::string name;
  std::string text;
  // Whether classof should accept the attribute; the text itself has to parse in either case.
  bool valid;
};

class InternalPaddingPatternClassofTest
    : public ::testing::TestWithParam<ClassofCase> {};

TEST_P(InternalPaddingPatternClassofTest, AcceptsOnlyTheTwoFieldForm) {
  VtlTestContext test;
  Attribute attr = parseAttribute(GetParam().text, test.context());
  // Separates a typing error in the table from a refusal by classof, which would otherwise look
  // alike.
  ASSERT_TRUE(attr) << GetParam().text;
  EXPECT_EQ(llvm::isa<InternalPaddingPatternAttr>(attr), GetParam().valid);
}

// Integers written without a type are i64. The Valid case mixes them with i32 run ends to show
// that their width is free, whereas Repeat64Bit shows that the repeat count must be i32.
// OnePositionRun and RunEndsBeforeItStarts sit on the two sides of the limit, last = first and
// last = first - 1.
INSTANTIATE_TEST_SUITE_P(
    Cases, InternalPaddingPatternClassofTest,
    ::testing::Values(
        ClassofCase{"Valid",
                    "{pattern = [[false, 0 : i32, 7 : i32], [true, 8, 9]], "
                    "pattern_repeat = 2 : i32}",
                    true},
        ClassofCase{"OnePositionRun",
                    "{pattern = [[false, 3, 3]], pattern_repeat = 1 : i32}",
                    true},
        ClassofCase{"EmptyPattern", "{pattern = [], pattern_repeat = 1 : i32}",
                    true},
        ClassofCase{"RunEndsBeforeItStarts",
                    "{pattern = [[false, 4, 3]], pattern_repeat = 1 : i32}",
                    false},
        ClassofCase{"RunOfFourElements",
                    "{pattern = [[false, 0, 3, 4]], pattern_repeat = 1 : i32}",
                    false},
        ClassofCase{"IntegerFlag",
                    "{pattern = [[0 : i32, 0, 3]], pattern_repeat = 1 : i32}",
                    false},
        ClassofCase{"RepeatZero",
                    "{pattern = [[false, 0, 3]], pattern_repeat = 0 : i32}",
                    false},
        ClassofCase{"RepeatNegative",
                    "{pattern = [[false, 0, 3]], pattern_repeat = -1 : i32}",
                    false},
        ClassofCase{"Repeat64Bit",
                    "{pattern = [[false, 0, 3]], pattern_repeat = 1 : i64}",
                    false},
        ClassofCase{"ThirdEntry",
                    "{pattern = [[false, 0, 3]], pattern_repeat = 1 : i32, "
                    "x = 1}",
                    false},
        ClassofCase{"NoPattern", "{pattern_repeat = 1 : i32}", false},
        ClassofCase{"NotADictionary", "[[false, 0, 3]]", false}),
    [](const auto& info) { return info.param.name; });

TEST(InternalPaddingPatternAttrTest, GetReturnsNullForAnInvalidRun) {
  VtlTestContext test;
  Builder builder(test.context());
  // The flag is true here, unlike in the runs of plain shapes, so get is also tried with the other
  // value.
  auto run = [&](int first, int last) {
    return builder.getArrayAttr({builder.getBoolAttr(true),
                                 builder.getI32IntegerAttr(first),
                                 builder.getI32IntegerAttr(last)});
  };
  auto valid = InternalPaddingPatternAttr::get(
      builder.getArrayAttr({run(2, 2)}), builder.getI32IntegerAttr(3),
      test.context());
  ASSERT_TRUE(valid);
  EXPECT_EQ(valid.pattern().size(), 1u);
  EXPECT_EQ(valid.pattern_repeat().getInt(), 3);
  // With first = 2 and last = 1 the run is refused, and get hands back null instead of a
  // dictionary.
  EXPECT_FALSE(InternalPaddingPatternAttr::get(
      builder.getArrayAttr({run(2, 1)}), builder.getI32IntegerAttr(1),
      test.context()));
}

TEST(InternalPaddingPatternAttrTest, PlainShapeIsOneRunPerDimension) {
  VtlTestContext test;
  Builder builder(test.context());
  ArrayAttr shape = ShapeToTensorShapeAttr(builder, {1, 8, 8, 3});
  ASSERT_EQ(shape.size(), 4u);
  // Each entry is the size minus one: 1, 8, 8, 3 end at 0, 7, 7, 2.
  const int64_t kLast[] = {0, 7, 7, 2};
  for (int i = 0; i < 4; ++i) {
    // The builder stores plain dictionaries, so the cast confirms that each one meets the
    // descriptor rules for these non-zero sizes.
    auto dimension = llvm::dyn_cast<InternalPaddingPatternAttr>(shape[i]);
    ASSERT_TRUE(dimension);
    auto run = llvm::cast<ArrayAttr>(dimension.pattern()[0]);
    EXPECT_FALSE(llvm::cast<BoolAttr>(run[0]).getValue());
    EXPECT_EQ(llvm::cast<IntegerAttr>(run[1]).getInt(), 0);
    EXPECT_EQ(llvm::cast<IntegerAttr>(run[2]).getInt(), kLast[i]);
    // classof would accept another width here, so the i32 type needs its own check.
    EXPECT_TRUE(llvm::cast<IntegerAttr>(run[2]).getType().isInteger(32));
    EXPECT_EQ(dimension.pattern_repeat().getInt(), 1);
  }
}

}  // namespace
}  // namespace mlir::veltran_layer
