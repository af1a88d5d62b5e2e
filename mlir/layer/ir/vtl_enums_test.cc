/*
 * Pins the numeric codes and spellings of the dialect's enumerations in both directions, from code
 * to text and from text to code. The first two tests probe chosen values and malformed spellings,
 * while the last walks a full table for each enumeration through ExpectCodesInOrder. A spelling's
 * position in its table is its expected code, so reordering, inserting or renaming a case makes a
 * test fail.
 */
#include "mlir/layer/ir/vtl_enums.h"

#include <optional>
#include <string>
#include <vector>

#include "gtest/gtest.h"

namespace mlir::veltran_layer {
namespace {

TEST(VtlEnumsTest, StringifyGivesTheSpellingOrEmpty) {
  // POW has the last code, 18; 19 is one past the end and must give an empty string rather than a
  // neighbour's name.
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
  // Matching is case-sensitive.
  EXPECT_FALSE(symbolizeScalarOpType("identity").has_value());
  EXPECT_EQ(static_cast<uint32_t>(*symbolizeDeviceType("XELO")), 1u);
  // The trailing space must not be trimmed away: a spelling matches whole or not at all.
  EXPECT_FALSE(symbolizeDeviceType("DIE ").has_value());
  EXPECT_EQ(static_cast<uint32_t>(*symbolizeCwiseOpType("LOGICAL_OR")), 17u);
  // Empty text is what stringify returns for an unknown code, and it must not turn back into a
  // case.
  EXPECT_FALSE(symbolizeCwiseOpType("").has_value());
}

// Every code of every enumeration spells its own case, and back: the
// translator and the layer model read these codes.
template <typename Enum, typename Stringify, typename Symbolize>
void ExpectCodesInOrder(const std::vector<std::string>& spellings,
                        Stringify stringify, Symbolize symbolize) {
  for (uint32_t code = 0; code < spellings.size(); ++code) {
    EXPECT_EQ(stringify(static_cast<Enum>(code)).str(), spellings[code]);
    std::optional<Enum> back = symbolize(spellings[code]);
    // The optional is dereferenced next, so a missing case has to stop here. ASSERT_TRUE returns
    // from this helper alone, and the calling test goes on with its next table.
    ASSERT_TRUE(back.has_value()) << spellings[code];
    EXPECT_EQ(static_cast<uint32_t>(*back), code) << spellings[code];
  }
  // The first code after the table must be unknown, which catches a case appended to the
  // enumeration but not to the table. With DIE and XELO, codes 0 and 1 are compared and code 2
  // must give "".
  EXPECT_EQ(stringify(static_cast<Enum>(spellings.size())).str(), "");
}

TEST(VtlEnumsTest, EveryCodeHasItsSpelling) {
  ExpectCodesInOrder<ActivationFunction>(
      {"NONE", "LINEAR", "SQRT", "RECIPROCAL_SQRT", "RECIPROCAL", "RELU",
       "RELU6", "TANH", "LOGISTIC", "EXP", "CLAMP_TO_N1_1", "CLIPPED_LINEAR",
       "CLAMP_POSITIVE_TO_ZERO", "CLASSIFY_NEGATIVE_ZERO_POSITIVE", "SOFTPLUS"},
      stringifyActivationFunction,
      [](llvm::StringRef s) { return symbolizeActivationFunction(s); });
  ExpectCodesInOrder<CwiseOpType>(
      {"ADD", "MULTIPLY", "SUBTRACT", "DIVIDE", "MINIMUM", "MAXIMUM",
       "SUM_OF_SQUARED_DIFFERENCE", "SUM_OF_ABSOLUTE_DIFFERENCE", "EQUAL",
       "NOT_EQUAL", "GREATER", "GREATER_EQUAL", "LESS", "LESS_EQUAL",
       "ARITHMETIC_RIGHT_SHIFT", "BITWISE_AND", "LOGICAL_AND", "LOGICAL_OR",
       "POW"},
      stringifyCwiseOpType,
      [](llvm::StringRef s) { return symbolizeCwiseOpType(s); });
  ExpectCodesInOrder<DeviceType>(
      {"DIE", "XELO"}, stringifyDeviceType,
      [](llvm::StringRef s) { return symbolizeDeviceType(s); });
  ExpectCodesInOrder<PreprocessingFunction>(
      {"IDENTITY", "EXTRACT_EXPONENT", "COPY_SIGNIFICAND", "LOAD_EXPONENT",
       "FRACTIONAL_PART", "INTEGRAL_PART"},
      stringifyPreprocessingFunction,
      [](llvm::StringRef s) { return symbolizePreprocessingFunction(s); });
  ExpectCodesInOrder<FillValue>(
      {"NONE", "FLOAT_MAX", "FLOAT_MIN", "FLOAT_ZERO"}, stringifyFillValue,
      [](llvm::StringRef s) { return symbolizeFillValue(s); });
  // These codes differ from CwiseOpType's for the same words: ADD is 4 here and 0 there, SUBTRACT
  // 7 here and 2 there. A number must therefore not be carried from one enumeration to the other.
  ExpectCodesInOrder<ScalarOpType>(
      {"NOT_EQUAL", "EQUAL", "LESS", "IDENTITY", "ADD", "MULTIPLY", "DIVIDE",
       "SUBTRACT"},
      stringifyScalarOpType,
      [](llvm::StringRef s) { return symbolizeScalarOpType(s); });
}

}  // namespace
}  // namespace mlir::veltran_layer
