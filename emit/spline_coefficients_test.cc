/*
 * The tests feed generated polynomials to SplineCoefficients and check the table left in the
 * instruction. Pieces builds the input so that each coefficient shows which piece and which power
 * it came from. The cases cover padding and repetition on the default chip, the refusals, a chip
 * with two coefficients per row, and the fatal padding over an unbounded range.
 */
#include <limits>

#include "emit/instruction_emitter.h"
#include "emit/testing/emitter_fixture.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace korvex::emit {
namespace {

using testing::EmitterOver;

// `count` pieces of degree `degree` over [-8, 8] (or up to `high`).
model::PiecewisePolynomial Pieces(int count, int degree, float high = 8) {
  model::PiecewisePolynomial polynomial;
  polynomial.degree = degree;
  for (int i = 0; i < count; ++i) {
    model::PolynomialPiece piece;
    // The pieces split [-8, 8] evenly: with three, the second starts at -8 + 16 / 3, about -2.67.
    piece.low = -8 + 16.0f * i / count;
    piece.high = -8 + 16.0f * (i + 1) / count;
    for (int k = 0; k <= degree; ++k) piece.coefficients.push_back(i + k);
    polynomial.pieces.push_back(piece);
  }
  // The covered range is set apart from the pieces, so an infinite end can be tested while the
  // last piece still ends at 8.
  polynomial.covered_range = std::make_pair(-8.0f, high);
  return polynomial;
}

TEST(SplineCoefficientsTest, ACubicFillsTheChipsPieces) {
  EmitterOver emitter;
  const model::PiecewisePolynomial cubic = Pieces(3, 3);
  isa::InstructionProto instruction;
  ASSERT_TRUE(emitter->SplineCoefficients("s", cubic, instruction).ok());
  const isa::SplineCoefficientsProto& table = instruction.spline_coefficients();
  EXPECT_EQ(instruction.name(), "");
  ASSERT_EQ(table.rows_size(), 8);
  EXPECT_THAT(table.rows(0).coefficients(),
              ::testing::ElementsAre(0, 1, 2, 3, 0));
  // Rows 3 to 7 repeat the third piece, whose coefficients 2 to 5 are padded with one zero to
  // reach five.
  for (int i = 3; i < 8; ++i) {
    EXPECT_THAT(table.rows(i).coefficients(),
                ::testing::ElementsAre(2, 3, 4, 5, 0));
  }
  ASSERT_EQ(table.breakpoints_size(), 7);
  EXPECT_FLOAT_EQ(table.breakpoints(0), cubic.pieces[1].low);
  EXPECT_FLOAT_EQ(table.breakpoints(1), cubic.pieces[2].low);
  for (int i = 2; i < 7; ++i) {
    EXPECT_EQ(table.breakpoints(i), std::numeric_limits<float>::infinity());
  }
  // Five coefficients per row less two. The cubic's own four would give only 2.
  EXPECT_EQ(table.coefficient_count_minus_two(), 3);
  EXPECT_TRUE(testing::VerifyAndEncode(emitter.chip(), instruction).ok());
}

TEST(SplineCoefficientsTest, RefusalsAndTheTwoCoefficientChip) {
  EmitterOver emitter;
  isa::InstructionProto instruction;
  EXPECT_EQ(emitter->SplineCoefficients("s", std::nullopt, instruction).code(),
            absl::StatusCode::kInternal);
  // Nine pieces are one more than the chip's eight.
  EXPECT_EQ(emitter->SplineCoefficients("s", Pieces(9, 3), instruction).code(),
            absl::StatusCode::kInternal);

  ChipConfig chip = isa::testing::FirstGenerationChip();
  // Clearing this flag switches the chip to rows of two coefficients, so a linear piece needs no
  // padding.
  chip.mutable_features()->set_flag_4(false);
  EmitterOver two(chip);
  isa::InstructionProto linear;
  ASSERT_TRUE(two->SplineCoefficients("s", Pieces(2, 1), linear).ok());
  EXPECT_EQ(linear.spline_coefficients().rows(0).coefficients_size(), 2);
  EXPECT_EQ(linear.spline_coefficients().coefficient_count_minus_two(), 0);
  // A cubic there counts its own coefficients: degree 3 gives 2.
  isa::InstructionProto cubic;
  ASSERT_TRUE(two->SplineCoefficients("s", Pieces(2, 3), cubic).ok());
  EXPECT_EQ(cubic.spline_coefficients().coefficient_count_minus_two(), 2);
}

TEST(SplineCoefficientsDeathTest, PaddingOverAnInfiniteDomainIsFatal) {
  EmitterOver emitter;
  isa::InstructionProto instruction;
  EXPECT_EXIT(emitter
                  ->SplineCoefficients(
                      "s", Pieces(3, 3, std::numeric_limits<float>::infinity()),
                      instruction)
                  .IgnoreError(),
              ::testing::ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::emit
