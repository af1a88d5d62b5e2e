#ifndef KORVEX_MODEL_SPLINES_PIECEWISE_POLYNOMIAL_H_
#define KORVEX_MODEL_SPLINES_PIECEWISE_POLYNOMIAL_H_

#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "model/schema/spline.pb.h"

namespace korvex::model {

// One piece: for low <= x <= high the value is the sum of coefficients[i] *
// x^i, with x the input itself (not an offset from low).
struct PolynomialPiece {
  float low = 0;
  float high = 0;
  std::vector<float> coefficients;
};

// The float form of a spline that evaluators and code generation use.
struct PiecewisePolynomial {
  std::vector<PolynomialPiece> pieces;  // Ascending.
  int32_t degree = 0;    // Every piece has degree + 1 coefficients.
  int32_t symmetry = 0;  // A SplineSymmetry value.
  // The low of the first piece and the high of the last.
  std::optional<std::pair<float, float>> covered_range;
  std::optional<std::string> function_name;
};

// Converts a spline message into pieces of exactly `num_coefficients`
// coefficients. A bounded piece that stores fewer is padded with zeros
// (except for its first coefficient); a piece touching an infinite end must
// store them all, since zero times infinity is NaN. Stored coefficients
// beyond `num_coefficients` are ignored. The pieces are validated.
absl::StatusOr<PiecewisePolynomial> SplineToPiecewisePolynomial(
    int num_coefficients, const SplineProto& spline);

// Checks that each piece starts where the one before ends, or at the next
// float after it (subnormals skipped). Fewer than two pieces always pass.
absl::Status ValidatePiecewisePolynomials(
    const std::vector<PolynomialPiece>& pieces);

// The decoded low of the first piece and high of the last; the spline must
// have a piece (fatal check otherwise).
std::pair<float, float> CoveredRange(const SplineProto& spline);

// A copy with every coefficient multiplied by `factor` in double precision
// and rounded back to float; everything else is copied unchanged.
PiecewisePolynomial ScalePiecewisePolynomial(
    const PiecewisePolynomial& polynomial, double factor);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_SPLINES_PIECEWISE_POLYNOMIAL_H_
