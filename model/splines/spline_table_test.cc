/*
 * Checks the embedded coefficient files, and the table of piecewise polynomials made from them,
 * from raw bytes up to numeric accuracy. Hand-written rows give the values that the decoded
 * messages must hold, while Accuracies() pairs the fitted functions with references that their
 * polynomials are sampled against. SplineProtoForKind supplies a spline as its message and
 * SplineForKind as the polynomial to evaluate, whose coefficient lists are padded or cut to one
 * common degree. The last tests pin how the messages treat absent required fields and an enum
 * number they do not know.
 */
#include "model/splines/spline_table.h"

#include <cmath>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/schema/layer_model.pb.h"
#include "model/splines/spline_numbers.h"
#include "support/embedded_files.h"

namespace korvex::model {
namespace {

using ::testing::HasSubstr;

constexpr float kInf = std::numeric_limits<float>::infinity();
constexpr float kMax = std::numeric_limits<float>::max();
// For floats, min() is the smallest positive normal value, not the most negative one; that is
// -kMax.
constexpr float kMinNormal = std::numeric_limits<float>::min();

// Plain == would call -0 and 0 equal and a NaN unequal to itself. Here SameFloat(-0.0f, 0.0f) is
// false and two NaNs match whatever their payloads, so interval ends that differ only in the sign
// of zero can be told apart.
bool SameFloat(float a, float b) {
  if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
  return a == b && std::signbit(a) == std::signbit(b);
}

struct Header {
  SplineKind kind;
  const char* function_name;
  float domain_low, domain_high;
  int num_pieces;
  // Must have num_pieces entries, because the header test indexes it by piece.
  std::vector<int> stored;  // Coefficients stored per piece.
  int reduction, symmetry;
  // Compared exactly. The accuracy test takes its tolerance from the same field of the file, so a
  // file with a looser bound fails the header test even where the accuracy test would accept it.
  float absolute_error;
};

// The parentheses matter: with braces, Repeat(7, 5) would be the two elements 7 and 5 instead of
// seven fives.
std::vector<int> Repeat(int count, int value) {
  return std::vector<int>(count, value);
}
// Takes `a` by value because the copy becomes the result: Join(Repeat(7, 5), {1}) is seven fives
// and then a 1.
std::vector<int> Join(std::vector<int> a, const std::vector<int>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// One row per spline kind. The vector is built on first use and deliberately never freed, so no
// destructor runs at exit while something may still refer to it.
const std::vector<Header>& Headers() {
  static const auto* headers = new std::vector<Header>{
      {SplineKind::ATAN, "atan(x)", -kMax, kMax, 8, Join(Repeat(7, 5), {1}), 0,
       2, 5.6624412e-08f},
      {SplineKind::ATAN_RECIP, "atan(1/x)", -kMax, kMax, 8,
       Join(Repeat(7, 5), {1}), 0, 2, 9.536743e-08f},
      {SplineKind::CLASSIFY_NEGATIVE_ZERO_POSITIVE,
       "classify_negative_zero_positive(x)",
       -1,
       1,
       3,
       {1, 1, 2},
       0,
       0,
       0},
      {SplineKind::ELU, "elu(x)", -13.038098f, kInf, 8, Repeat(8, 5), 0, 0,
       1.0681152e-05f},
      {SplineKind::EXP, "exp(x)", -13.038098f, 0.0f, 8, Repeat(8, 5), 0, 0,
       3.8146973e-06f},
      {SplineKind::IS_NEGATIVE, "isNegative(x)", -1, 1, 2, {1, 1}, 0, 0, 0},
      {SplineKind::LOG2_EXPONENT,
       "log2_exponent(x)",
       -0.0f,
       kInf,
       3,
       {1, 2, 5},
       0,
       0,
       0},
      {SplineKind::LOG2_SIGNIFICAND, "log2_significand(x)", -kInf, 2, 8,
       Join({5, 1}, Repeat(6, 5)), 0, 0, 2.3841858e-07f},
      {SplineKind::ONE_TAILED_LOGISTIC_SIGMOID_MINUS_HALF,
       "logistic_sigmoid(x) - 0.5 for x in [0, 14]", -13.778265f, 13.778265f, 8,
       Repeat(8, 5), 0, 2, 1.0375977e-06f},
      {SplineKind::PI_WITH_SIGN_OF,
       "piWithSignOf(x)",
       -1,
       1,
       2,
       {1, 1},
       0,
       0,
       0},
      {SplineKind::RECIP, "recip(x)", 0.0f, kInf, 7, Repeat(7, 5), 3, 2,
       3.890991e-07f},
      {SplineKind::RECIPROCAL_SQRT, "1/sqrt(x)", 0.0f, kInf, 7, Repeat(7, 5), 2,
       0, 3.8146973e-07f},
      {SplineKind::SIN, "sin(x)", -6.2831855f, 6.2831855f, 8, Repeat(8, 5), 0,
       2, 9.155274e-06f},
      {SplineKind::SOFTPLUS, "softplus(x)", -10.3972f, kInf, 8, Repeat(8, 5), 0,
       0, 3.0517578e-05f},
      {SplineKind::SQRT, "sqrt(x)", 0.0f, kInf, 6, Repeat(6, 5), 0, 0,
       2.2888183e-07f},
      {SplineKind::TANH, "tanh(x)", -6.874807f, 6.874807f, 8, Repeat(8, 5), 0,
       2, 2.1362305e-06f},
      {SplineKind::TWO_TAILED_LOGISTIC, "two_tailed_logistic(x)", -10.396732f,
       10.396732f, 8, Repeat(8, 5), 0, 0, 3.0517578e-05f},
      {SplineKind::TWO_TO_FRACTIONAL_X, "two_to_fractional_x(x)", -1, 1, 7,
       Repeat(7, 5), 0, 0, 7.152558e-08f},
  };
  return *headers;
}

TEST(SplineFilesTest, EmbeddedFilesParseAndReserialiseIdentically) {
  // The cast relies on the kinds being numbered from 0 to kNumSplineKinds - 1 without gaps.
  for (int k = 0; k < kNumSplineKinds; ++k) {
    const auto name = SplineFileName(static_cast<SplineKind>(k));
    SCOPED_TRACE(std::string(name));
    const EmbeddedFile* file = FindEmbeddedFile(EmbeddedFiles(), name);
    ASSERT_NE(file, nullptr);
    absl::StatusOr<SplineProto> spline = LoadCoefficientFile(name);
    ASSERT_TRUE(spline.ok()) << spline.status();
    // Byte equality asks more than equal values: a file whose fields stand in another order than
    // the serializer writes would parse to the same message and still fail here.
    EXPECT_EQ(spline->SerializeAsString(), file->contents());
  }
}

TEST(SplineFilesTest, HeadersAndPieceShapesMatchTheirFunctions) {
  // Raising kNumSplineKinds without adding a row to Headers() fails at this point.
  ASSERT_EQ(Headers().size(), static_cast<size_t>(kNumSplineKinds));
  for (const Header& header : Headers()) {
    const SplineProto& spline = SplineProtoForKind(SplineTable(), header.kind);
    SCOPED_TRACE(header.function_name);
    EXPECT_EQ(spline.function_name(), header.function_name);
    // A getter of an unset field returns its default, so the value checks below could not tell a
    // missing field from a stored one.
    ASSERT_TRUE(spline.has_domain() && spline.has_reduction() &&
                spline.has_symmetry());
    EXPECT_TRUE(SameFloat(DecodeSplineNumber(spline.domain().low()),
                          header.domain_low));
    EXPECT_TRUE(SameFloat(DecodeSplineNumber(spline.domain().high()),
                          header.domain_high));
    EXPECT_EQ(spline.reduction(), header.reduction);
    EXPECT_EQ(spline.symmetry(), header.symmetry);
    EXPECT_EQ(spline.absolute_error(), header.absolute_error);
    // Fatal on mismatch, since the loop uses the file's piece count to index header.stored.
    ASSERT_EQ(spline.pieces_size(), header.num_pieces);
    for (int i = 0; i < spline.pieces_size(); ++i) {
      EXPECT_EQ(spline.pieces(i).coefficients_size(), header.stored[i]) << i;
    }
  }
}

// Coefficients run from the constant term upwards and are listed as stored in the file, without
// the padding that the table adds.
struct PieceRow {
  float low, high;
  std::vector<float> coefficients;
};

// A failed ASSERT returns from this helper only, so the caller goes on to its next row; the trace
// tells which piece failed. The size is asserted before the loop because row.coefficients is
// indexed by the file's count.
void ExpectPiece(const SplineProto& spline, int index, const PieceRow& row) {
  SCOPED_TRACE(spline.function_name() + " piece " + std::to_string(index));
  ASSERT_LT(index, spline.pieces_size());
  const SplinePieceProto& piece = spline.pieces(index);
  EXPECT_TRUE(SameFloat(DecodeSplineNumber(piece.interval().low()), row.low));
  EXPECT_TRUE(SameFloat(DecodeSplineNumber(piece.interval().high()), row.high));
  ASSERT_EQ(piece.coefficients_size(),
            static_cast<int>(row.coefficients.size()));
  for (int j = 0; j < piece.coefficients_size(); ++j) {
    EXPECT_TRUE(SameFloat(DecodeSplineNumber(piece.coefficients(j)),
                          row.coefficients[j]))
        << "coefficient " << j;
  }
}

TEST(SplineFilesTest, GivenFilesAndRowsAreExact) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  struct Given {
    SplineKind kind;
    int index;  // Negative counts from the end.
    PieceRow row;
  };
  // Several rows meet at zero: IS_NEGATIVE ends its first piece at -0 and starts its second at +0,
  // so the sign of the bound is part of what is checked. The pieces {0, 1, 0, 0, 0} of softplus
  // and elu are the identity, as 0 + 1 * x.
  const std::vector<Given> given = {
      {SplineKind::CLASSIFY_NEGATIVE_ZERO_POSITIVE, 0, {-1, -kMinNormal, {-1}}},
      {SplineKind::CLASSIFY_NEGATIVE_ZERO_POSITIVE, 1, {-0.0f, 0.0f, {0.0f}}},
      {SplineKind::CLASSIFY_NEGATIVE_ZERO_POSITIVE,
       2,
       {kMinNormal, 1, {1, 0.0f}}},
      {SplineKind::IS_NEGATIVE, 0, {-1, -0.0f, {1}}},
      {SplineKind::IS_NEGATIVE, 1, {0.0f, 1, {0.0f}}},
      {SplineKind::PI_WITH_SIGN_OF, 0, {-1, -0.0f, {-3.1415927f}}},
      {SplineKind::PI_WITH_SIGN_OF, 1, {0.0f, 1, {3.1415927f}}},
      {SplineKind::LOG2_EXPONENT, 0, {-0.0f, 0.0f, {-kInf}}},
      {SplineKind::LOG2_EXPONENT, 1, {kMinNormal, kMax, {-127, 1}}},
      {SplineKind::LOG2_EXPONENT, 2, {kInf, kInf, {kInf, 1, 1, 1, 1}}},
      {SplineKind::EXP,
       -1,
       {-0.1742215f,
        0.0f,
        {1, 0.9999992f, 0.49996656f, 0.16614208f, 0.038205143f}}},
      {SplineKind::TWO_TO_FRACTIONAL_X,
       3,
       {-0.18451409f,
        0.18719898f,
        {1, 0.69314677f, 0.2402262f, 0.05555747f, 0.009635074f}}},
      {SplineKind::SOFTPLUS, -1, {10.3972f, kInf, {0.0f, 1, 0.0f, 0.0f, 0.0f}}},
      {SplineKind::ELU, -2, {0.0f, kMax, {0.0f, 1, 0.0f, 0.0f, 0.0f}}},
      {SplineKind::ELU, -1, {kInf, kInf, {0.0f, 1, 1, 1, 1}}},
      {SplineKind::LOG2_SIGNIFICAND,
       0,
       {-kInf, -kMinNormal, {nan, nan, nan, nan, nan}}},
      {SplineKind::LOG2_SIGNIFICAND, 1, {-0.0f, 0.99999994f, {0.0f}}},
      {SplineKind::ATAN, -1, {1.0000001f, kMax, {0.0f}}},
  };
  for (const Given& g : given) {
    const SplineProto& spline = SplineProtoForKind(SplineTable(), g.kind);
    // ATAN has 8 pieces, so its index -1 becomes 7; ELU with -2 becomes 6, the piece before the
    // one at infinity.
    const int index = g.index < 0 ? spline.pieces_size() + g.index : g.index;
    ExpectPiece(spline, index, g.row);
  }
}

// What each fitted function approximates, and over which inputs its pieces
// are meant to (odd functions on x >= 0 only; the arc tangents reduce larger
// inputs to [0, 1]; the tails of exp, elu and softplus are exact or given).
struct Accuracy {
  SplineKind kind;
  // Works in long double so that the reference's own rounding stays well below the float32 errors
  // being measured.
  std::function<long double(long double)> f;
  // Both ends are sampled, and each sample must fall in some piece, so the span may not reach
  // beyond what the pieces cover.
  float low, high;
};

// The two forms are equal, since log(1 + e^x) = x + log(1 + e^-x), but the choice by sign keeps
// the exponential at 1 or below. At x = 10000, the end of the softplus row, exp(x) would be around
// 10^4342, far beyond the range of a double.
long double Softplus(long double x) {
  return x > 0 ? x + std::log1p(std::exp(-x)) : std::log1p(std::exp(x));
}

// The four kinds with a stated error of 0 have no row, as they are given exactly and not fitted.
// ATAN_RECIP states its limit pi/2 at 0 because 0 is its first sample. The one-tailed sigmoid uses
// tanh(x / 2) / 2, which equals 1 / (1 + exp(-x)) - 0.5 without subtracting nearly equal numbers
// around 0; expm1 serves elu in the same way.
const std::vector<Accuracy>& Accuracies() {
  static const auto* accuracies = new std::vector<Accuracy>{
      {SplineKind::ATAN, [](long double x) { return std::atan(x); }, 0, 1},
      {SplineKind::ATAN_RECIP,
       [](long double x) { return x == 0 ? M_PI_2l : std::atan(1 / x); }, 0, 1},
      {SplineKind::ELU, [](long double x) { return x < 0 ? std::expm1(x) : x; },
       -13.038098f, 1e6f},
      {SplineKind::EXP, [](long double x) { return std::exp(x); }, -13.038098f,
       0},
      {SplineKind::LOG2_SIGNIFICAND, [](long double x) { return std::log2(x); },
       1, 2},
      {SplineKind::ONE_TAILED_LOGISTIC_SIGMOID_MINUS_HALF,
       [](long double x) { return std::tanh(x / 2) / 2; }, 0, 13.778265f},
      {SplineKind::RECIP, [](long double x) { return 1 / x; }, 1, 2},
      {SplineKind::RECIPROCAL_SQRT,
       [](long double x) { return 1 / std::sqrt(x); }, 1, 4},
      {SplineKind::SIN, [](long double x) { return std::sin(x); }, 0,
       6.2831855f},
      {SplineKind::SOFTPLUS, Softplus, -10.3972f, 1e4f},
      {SplineKind::SQRT, [](long double x) { return std::sqrt(x); }, 1, 4},
      {SplineKind::TANH, [](long double x) { return std::tanh(x); }, 0,
       6.874807f},
      {SplineKind::TWO_TAILED_LOGISTIC,
       [](long double x) { return 1 / (1 + std::exp(-x)); }, -10.396732f,
       10.396732f},
      {SplineKind::TWO_TO_FRACTIONAL_X,
       [](long double x) { return std::exp2(x); }, -1, 1},
  };
  return *accuracies;
}

// The piece of `polynomial` that holds x, or null.
const PolynomialPiece* PieceFor(const PiecewisePolynomial& polynomial,
                                float x) {
  // Both ends are inclusive and the first match wins, so at a bound shared by two pieces the
  // earlier one is used. The comparison ignores the sign of zero, and a NaN matches no piece. The
  // result points into `polynomial` and lives no longer than it.
  for (const PolynomialPiece& piece : polynomial.pieces) {
    if (piece.low <= x && x <= piece.high) return &piece;
  }
  return nullptr;
}

// Every fitted function, sampled at float32 inputs all over its span, with
// the float32 coefficients of the table: the exact value of the stored
// polynomial is within the file's stated error, and evaluating it in
// float32 (Horner with fused multiply-add) adds no more than the rounding
// that float32 arithmetic must add, bounded as for any Horner evaluation.
TEST(SplineFilesTest, FittedFunctionsMeetTheirStatedErrorInFloat32) {
  constexpr int kSamples = 400000;
  // Rounding to the nearest float32 changes a normal value by at most this fraction of it.
  constexpr double kUnitRoundoff = 0x1p-24;
  for (const Accuracy& accuracy : Accuracies()) {
    const PiecewisePolynomial& polynomial =
        SplineForKind(SplineTable(), accuracy.kind);
    const float bound =
        SplineProtoForKind(SplineTable(), accuracy.kind).absolute_error();
    SCOPED_TRACE(*polynomial.function_name);
    long double worst_exact = 0;
    int misses = 0;
    for (int i = 0; i <= kSamples; ++i) {
      // The position is computed in long double and rounded to float32 once; for exp, i = 200000
      // gives about -6.519049, the middle of the span. The clamp keeps that rounding from stepping
      // past the upper end, where no piece might be found.
      const float x = std::fmin(
          accuracy.high,
          static_cast<float>(
              accuracy.low +
              (static_cast<long double>(accuracy.high) - accuracy.low) * i /
                  kSamples));
      // The lookup needs x already rounded to float32. Neighbouring pieces can end and start at
      // adjacent floats, as around 0.99999994 and 1, and a wider number between the two would
      // belong to neither.
      const PolynomialPiece* piece = PieceFor(polynomial, x);
      ASSERT_NE(piece, nullptr) << x;
      long double exact = 0, magnitude = 0;
      float evaluated = 0;
      // Three Horner runs share the loop: the polynomial in long double, the same with absolute
      // values, and the float32 evaluation under test. For coefficients {1, -2} at x = 3, exact
      // goes -2, -5 while magnitude goes 2, 7; the second measures how much rounding error
      // cancellation can expose.
      for (int k = polynomial.degree; k >= 0; --k) {
        exact = exact * x + piece->coefficients[k];
        magnitude =
            magnitude * std::fabs(x) + std::fabs(piece->coefficients[k]);
        evaluated = std::fma(evaluated, x, piece->coefficients[k]);
      }
      const long double truth = accuracy.f(x);
      const long double exact_error = std::fabs(exact - truth);
      worst_exact = std::max(worst_exact, exact_error);
      // Horner's rounding bound: 2 * degree unit roundoffs of the polynomial
      // with absolute coefficients, plus the rounding of the result.
      const long double allowance =
          bound + 2 * polynomial.degree * kUnitRoundoff * magnitude +
          kUnitRoundoff * std::fabs(truth);
      // For exp at x = 0 the degree is 4 and magnitude and truth are 1, so the allowance is
      // 3.81e-6 + 4.77e-7 + 0.60e-7, about 4.35e-6. The counter moves only for samples beyond the
      // allowance, and just the first three are reported, which keeps a bad spline from flooding
      // the log.
      if (std::fabs(evaluated - truth) > allowance && ++misses <= 3) {
        ADD_FAILURE() << "float32 evaluation at " << x << " is off by "
                      << static_cast<double>(std::fabs(evaluated - truth));
      }
    }
    // No rounding allowance here: the stated error has to cover the fit and the rounding of its
    // coefficients to float32.
    EXPECT_LE(worst_exact, bound);
  }
}

TEST(SplineTableTest, TablePolynomialsFollowTheirMessages) {
  // The status object is a temporary, but the pointer it holds leads to the polynomial in the
  // table, so the reference stays valid.
  const PiecewisePolynomial& sqrt = *GetSpline(SQRT).value();
  EXPECT_EQ(sqrt.pieces.size(), 6u);
  EXPECT_EQ(sqrt.degree, 4);
  EXPECT_EQ(sqrt.symmetry, 0);
  // This is narrower than the domain in the file's header, which runs from 0 to infinity.
  EXPECT_EQ(sqrt.covered_range, std::make_pair(1.0f, 4.0f));
  EXPECT_EQ(sqrt.function_name, "sqrt(x)");

  const PiecewisePolynomial& atan =
      SplineForKind(SplineTable(), SplineKind::ATAN);
  ASSERT_EQ(atan.pieces.size(), 8u);
  // The file stores a single 0 for this piece; the table pads it to degree + 1 = 5 coefficients,
  // so evaluation can treat the pieces alike.
  EXPECT_EQ(atan.pieces.back().coefficients, std::vector<float>(5, 0.0f));
  EXPECT_EQ(atan.symmetry, 2);

  const PiecewisePolynomial& log2_exponent =
      SplineForKind(SplineTable(), SplineKind::LOG2_EXPONENT);
  // The file stores 1, 2 and 5 coefficients for the three pieces, yet the degree is 1. The first
  // piece is therefore padded to {-inf, 0} and the last, {inf, 1, 1, 1, 1}, cut to its first two.
  EXPECT_EQ(log2_exponent.degree, 1);
  EXPECT_EQ(log2_exponent.pieces.front().coefficients,
            (std::vector<float>{-kInf, 0.0f}));
  EXPECT_EQ(log2_exponent.pieces.back().coefficients,
            (std::vector<float>{kInf, 1}));

  EXPECT_EQ(SplineForKind(SplineTable(), SplineKind::IS_NEGATIVE).degree, 0);
}

TEST(SplineTableTest, GetSplineMapsActivationKinds) {
  const std::vector<std::pair<int, SplineKind>> mapped = {
      {SQRT, SplineKind::SQRT},
      {RECIPROCAL, SplineKind::RECIP},
      {RECIPROCAL_SQRT, SplineKind::RECIPROCAL_SQRT},
      {TANH, SplineKind::TANH},
      {LOGISTIC, SplineKind::TWO_TAILED_LOGISTIC},
      {EXP, SplineKind::EXP},
      {CLASSIFY_NEGATIVE_ZERO_POSITIVE,
       SplineKind::CLASSIFY_NEGATIVE_ZERO_POSITIVE},
      {SOFTPLUS, SplineKind::SOFTPLUS},
  };
  for (const auto& [activation, kind] : mapped) {
    absl::StatusOr<const PiecewisePolynomial*> spline = GetSpline(activation);
    ASSERT_TRUE(spline.ok()) << activation;
    // Comparing addresses shows that GetSpline hands out the table's own polynomial and not a
    // copy.
    EXPECT_EQ(*spline, &SplineForKind(SplineTable(), kind)) << activation;
  }
  // Activation numbers without a spline must give an error that names the number, not a null
  // pointer.
  for (int activation : {1, 2, 6, 7, 11, 12, 13}) {
    absl::StatusOr<const PiecewisePolynomial*> spline = GetSpline(activation);
    EXPECT_EQ(spline.status().code(), absl::StatusCode::kInvalidArgument);
    EXPECT_EQ(spline.status().message(),
              "Can't GetSpline for " + std::to_string(activation));
  }
}

TEST(SplineTableTest, LoadCoefficientFileNeedsTheExactName) {
  // The lookup does not add the extension: the same name with .pb succeeds below.
  absl::StatusOr<SplineProto> missing = LoadCoefficientFile("exp_spline");
  EXPECT_EQ(missing.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(missing.status().message(),
            "Coefficient file exp_spline not found in embedded data.");
  EXPECT_TRUE(LoadCoefficientFile("exp_spline.pb").ok());
}

// Parsing fails when a required field is missing at any depth.
TEST(SplineMessageTest, MissingRequiredFieldsFailToParse) {
  SplineProto spline;
  spline.set_function_name("f(x)");
  spline.set_absolute_error(0);
  *spline.add_pieces() = MakeSplinePiece(-1.0f, 1.0f, {1.0f});
  SplineProto parsed;
  // The complete message has to parse first, so that each failure below can be blamed on the one
  // field cleared.
  ASSERT_TRUE(parsed.ParseFromString(spline.SerializeAsString()));

  SplineProto no_error = spline;
  no_error.clear_absolute_error();
  // SerializePartialAsString skips the check for required fields that SerializeAsString makes,
  // which lets the incomplete bytes reach the parser.
  EXPECT_FALSE(parsed.ParseFromString(no_error.SerializePartialAsString()));
  SplineProto no_high = spline;
  no_high.mutable_pieces(0)->mutable_interval()->clear_high();
  EXPECT_FALSE(parsed.ParseFromString(no_high.SerializePartialAsString()));
  SplineProto no_significand = spline;
  no_significand.mutable_pieces(0)
      ->mutable_coefficients(0)
      ->mutable_finite()
      ->clear_significand();
  EXPECT_FALSE(
      parsed.ParseFromString(no_significand.SerializePartialAsString()));
}

TEST(SplineMessageTest, OutOfRangeEnumValueSurvivesAsUnknownField) {
  SplineProto spline;
  spline.set_function_name("f(x)");
  spline.set_absolute_error(0);
  std::string bytes = spline.SerializeAsString();
  // Fields may come in any order on the wire, so appending to a finished message yields a valid
  // one.
  bytes += std::string("\x10\x07", 2);  // Field 2, varint 7.
  SplineProto parsed;
  ASSERT_TRUE(parsed.ParseFromString(bytes));
  // An enum number the schema does not define is kept among the unknown fields: the field reads as
  // unset, yet the bytes come back when the message is written again.
  EXPECT_FALSE(parsed.has_reduction());
  EXPECT_THAT(parsed.SerializeAsString(),
              HasSubstr(std::string("\x10\x07", 2)));
}

}  // namespace
}  // namespace korvex::model
