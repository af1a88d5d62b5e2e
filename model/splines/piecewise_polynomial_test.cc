/*
 * Exercises conversion, validation and scaling of piecewise polynomials. Spline messages are built
 * in memory from float pieces, and failures are compared by their full message text, because
 * several different mistakes share one status code. Validation is also called directly on
 * hand-made pieces, which reaches endpoint combinations that are awkward to express through a
 * message.
 */
#include "model/splines/piecewise_polynomial.h"

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "model/splines/spline_numbers.h"

namespace korvex::model {
namespace {

constexpr float kInf = std::numeric_limits<float>::infinity();

// These repeat the validator's wording in full, so a change to either copy alone fails the tests.
constexpr char kOrder[] =
    "Polynomials must appear in order, sorted by domain endpoints in "
    "ascending order. E.g. [1,2][2+𝛜, 5]";
constexpr char kSize[] =
    "Polynomials must have an interval size greater than zero.";
constexpr char kAbut[] =
    "Neighboring polynomials should abut (i.e. almost overlap, but not "
    "quite). E.g. [1,2][2+𝛜, 5]";

// Wraps the pieces in a message with fixed metadata, which the conversion test then expects to
// find in the result. An empty list gives a spline without pieces.
SplineProto Spline(const std::vector<SplinePieceProto>& pieces) {
  SplineProto spline;
  spline.set_function_name("f(x)");
  spline.set_absolute_error(0);
  spline.set_symmetry(SPLINE_SYMMETRY_ODD);
  for (const SplinePieceProto& piece : pieces) *spline.add_pieces() = piece;
  return spline;
}

// The first piece stores one coefficient and is padded to three; the second stores four and loses
// the last. The literal 1.0000001f rounds to the float just after 1, so the two pieces abut.
TEST(PiecewisePolynomialTest, ConversionPadsBoundedPiecesOnly) {
  absl::StatusOr<PiecewisePolynomial> polynomial = SplineToPiecewisePolynomial(
      3, Spline({MakeSplinePiece(-1, 1, {2}),
                 MakeSplinePiece(1.0000001f, 2, {1, 2, 3, 4})}));
  ASSERT_TRUE(polynomial.ok()) << polynomial.status();
  EXPECT_EQ(polynomial->degree, 2);
  EXPECT_EQ(polynomial->symmetry, SPLINE_SYMMETRY_ODD);
  EXPECT_EQ(polynomial->function_name, "f(x)");
  EXPECT_EQ(polynomial->covered_range, std::make_pair(-1.0f, 2.0f));
  EXPECT_EQ(polynomial->pieces[0].coefficients, (std::vector<float>{2, 0, 0}));
  EXPECT_EQ(polynomial->pieces[1].coefficients, (std::vector<float>{1, 2, 3}));
}

TEST(PiecewisePolynomialTest, ConversionErrors) {
  struct Case {
    int num_coefficients;
    SplineProto spline;
    std::string message;
  };
  // The index in each coefficient message shows where conversion stopped: 1 when an unbounded
  // piece lacks its second coefficient, 0 when a bounded piece has none to pad from. The gap
  // between 2 and 3 asks for one coefficient, so that conversion succeeds and validation is what
  // fails.
  const Case cases[] = {
      {0, Spline({MakeSplinePiece(1, 2, {1})}),
       "num_coefficients <= 0. Spline can't compute with 0 coefficients."},
      {5, Spline({MakeSplinePiece(2, kInf, {1})}),
       "coefficient_index (1) >= number of cofficients in Spline proto (1)"},
      {5, Spline({MakeSplinePiece(1, 2, {})}),
       "coefficient_index (0) >= number of cofficients in Spline proto (0)"},
      // A piece reaching minus infinity must store every coefficient too.
      {5, Spline({MakeSplinePiece(-kInf, 2, {1})}),
       "coefficient_index (1) >= number of cofficients in Spline proto (1)"},
      {1, Spline({MakeSplinePiece(1, 2, {1}), MakeSplinePiece(3, 5, {1})}),
       kAbut},
      {1, Spline({}), "Spline proto has no pieces."},
  };
  for (const Case& c : cases) {
    absl::StatusOr<PiecewisePolynomial> polynomial =
        SplineToPiecewisePolynomial(c.num_coefficients, c.spline);
    EXPECT_EQ(polynomial.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(polynomial.status().message(), c.message);
  }
}

TEST(PiecewisePolynomialTest, Validation) {
  struct Case {
    float p_low, p_high, c_low;
    const char* message;  // Null when the pair is accepted.
  };
  // The pair ending at the negated smallest normal float is accepted with a start at -0 because
  // subnormals are skipped. In the last row the first piece runs backwards, so the starts coincide
  // without the pieces abutting.
  const Case cases[] = {
      {1, 2, 2, nullptr},
      {1, 2, std::nextafter(2.0f, kInf), nullptr},
      {kInf, kInf, kInf, nullptr},
      {-1, -std::numeric_limits<float>::min(), -0.0f, nullptr},
      {-1, -0.0f, 0.0f, nullptr},
      {1, 2, 3, kAbut},
      {1, 2, 0.5f, kOrder},
      {0.0f, 1, -0.0f, kOrder},
      {1, 0.5f, 1, kSize},
  };
  for (const Case& c : cases) {
    // The end given to the second piece is a filler: the validator compares its start with the
    // first piece and never reads that end.
    absl::Status status = ValidatePiecewisePolynomials(
        {{c.p_low, c.p_high, {}}, {c.c_low, c.c_low + 1, {}}});
    if (c.message == nullptr) {
      EXPECT_TRUE(status.ok()) << c.p_low << " " << c.p_high << " " << c.c_low;
    } else {
      EXPECT_EQ(status.message(), c.message)
          << c.p_low << " " << c.p_high << " " << c.c_low;
    }
  }
  // A lone piece has no neighbour to compare with, so even a reversed interval passes.
  EXPECT_TRUE(ValidatePiecewisePolynomials({{3, 1, {}}}).ok());
}

TEST(PiecewisePolynomialTest, ScalingTouchesOnlyCoefficients) {
  PiecewisePolynomial polynomial;
  // Halving changes just the exponent of these values, so the scaled coefficients can be compared
  // exactly, 0.1f against 0.05f included.
  polynomial.pieces = {{-1, 1, {2, -3, 0.1f}}};
  polynomial.degree = 2;
  polynomial.symmetry = 1;
  polynomial.covered_range = std::make_pair(-1.0f, 1.0f);
  polynomial.function_name = "g(x)";
  PiecewisePolynomial scaled = ScalePiecewisePolynomial(polynomial, 0.5);
  EXPECT_EQ(scaled.pieces[0].coefficients,
            (std::vector<float>{1, -1.5f, 0.05f}));
  EXPECT_EQ(scaled.pieces[0].low, -1);
  EXPECT_EQ(scaled.pieces[0].high, 1);
  EXPECT_EQ(scaled.symmetry, 1);
  EXPECT_EQ(scaled.covered_range, polynomial.covered_range);
  EXPECT_EQ(scaled.function_name, "g(x)");
  // The product is rounded once, from double.
  EXPECT_EQ(
      ScalePiecewisePolynomial(polynomial, 1.0 / 3).pieces[0].coefficients[2],
      static_cast<float>(static_cast<double>(0.1f) / 3));
}

}  // namespace
}  // namespace korvex::model
