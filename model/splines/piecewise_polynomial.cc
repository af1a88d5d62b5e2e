/*
 * Turns spline messages into float polynomial pieces, checks that neighbouring pieces join up, and
 * scales finished polynomials. Conversion decodes the interval and coefficients of each piece,
 * pads short pieces where allowed, and runs the validator before filling in the metadata, so a
 * polynomial is returned only if its pieces passed. No state is kept between calls.
 */
#include "model/splines/piecewise_polynomial.h"

#include <cmath>
#include <limits>

#include "absl/strings/str_format.h"
#include "model/numeric/float_bits.h"
#include "model/splines/spline_numbers.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::model {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Equal as floats and of the same sign: -0 and +0 differ.
bool Same(float a, float b) {
  return a == b && std::signbit(a) == std::signbit(b);
}

// The error doubles as a signal: conversion swaps it for a zero where padding is allowed and
// returns it otherwise. Only the upper bounds are tested, so both indexes must be non-negative.
absl::StatusOr<float> CheckedCoefficient(const SplineProto& spline,
                                         int piece_index,
                                         int coefficient_index) {
  if (piece_index >= spline.pieces_size()) {
    return absl::InvalidArgumentError(absl::StrFormat(
        "segment_index (%d) >= number of segments in Spline proto (%d)",
        piece_index, spline.pieces_size()));
  }
  const SplinePieceProto& piece = spline.pieces(piece_index);
  if (coefficient_index >= piece.coefficients_size()) {
    return absl::InvalidArgumentError(absl::StrFormat(
        "coefficient_index (%d) >= number of cofficients in Spline proto (%d)",
        coefficient_index, piece.coefficients_size()));
  }
  return DecodeSplineNumber(piece.coefficients(coefficient_index));
}

}  // namespace

absl::StatusOr<PiecewisePolynomial> SplineToPiecewisePolynomial(
    int num_coefficients, const SplineProto& spline) {
  if (num_coefficients < 1) {
    return absl::InvalidArgumentError(
        "num_coefficients <= 0. Spline can't compute with 0 coefficients.");
  }
  if (spline.pieces_size() == 0) {
    return absl::InvalidArgumentError("Spline proto has no pieces.");
  }
  PiecewisePolynomial polynomial;
  for (int i = 0; i < spline.pieces_size(); ++i) {
    PolynomialPiece piece;
    piece.low = DecodeSplineNumber(spline.pieces(i).interval().low());
    piece.high = DecodeSplineNumber(spline.pieces(i).interval().high());
    // A NaN end fails these comparisons too, so such a piece counts as unbounded and gets no
    // padding.
    const bool bounded = piece.high < kInfinity && piece.low > -kInfinity;
    for (int j = 0; j < num_coefficients; ++j) {
      absl::StatusOr<float> coefficient = CheckedCoefficient(spline, i, j);
      if (coefficient.ok()) {
        piece.coefficients.push_back(*coefficient);
      } else if (bounded && j > 0) {
        // With three coefficients wanted, a piece on [-1, 1] that stores {2} becomes {2, 0, 0}.
        piece.coefficients.push_back(0.0f);
      } else {
        return coefficient.status();
      }
    }
    polynomial.pieces.push_back(std::move(piece));
  }
  KORVEX_RETURN_IF_ERROR(ValidatePiecewisePolynomials(polynomial.pieces));
  polynomial.degree = num_coefficients - 1;
  polynomial.symmetry = spline.symmetry();
  polynomial.covered_range = CoveredRange(spline);
  polynomial.function_name = spline.function_name();
  return polynomial;
}

absl::Status ValidatePiecewisePolynomials(
    const std::vector<PolynomialPiece>& pieces) {
  for (size_t i = 1; i < pieces.size(); ++i) {
    const PolynomialPiece& previous = pieces[i - 1];
    const PolynomialPiece& current = pieces[i];
    // Signs matter at zero: a piece ending at -0 may be followed by one starting at +0. The last
    // test lets pieces that start at plus infinity repeat.
    if (Same(current.low, NextAfterFlushDenormal(previous.high, kInfinity)) ||
        Same(current.low, previous.high) ||
        (current.low >= kInfinity && previous.low >= kInfinity)) {
      continue;
    }
    // -0 and +0 compare equal, so the first test misses a -0 start after a +0 start; the second
    // catches it.
    if (previous.low > current.low ||
        (Same(current.low, -0.0f) && Same(previous.low, 0.0f))) {
      return absl::InvalidArgumentError(
          "Polynomials must appear in order, sorted by domain endpoints in "
          "ascending order. E.g. [1,2][2+𝛜, 5]");
    }
    // Equal starts get this far only if the earlier piece does not abut the next, as with [1, 0.5]
    // followed by a start at 1.
    if (Same(current.low, previous.low)) {
      return absl::InvalidArgumentError(
          "Polynomials must have an interval size greater than zero.");
    }
    // What remains is a gap or overlap, such as [1, 2] followed by 3. A NaN start also lands here,
    // since it fails the comparisons above.
    return absl::InvalidArgumentError(
        "Neighboring polynomials should abut (i.e. almost overlap, but not "
        "quite). E.g. [1,2][2+𝛜, 5]");
  }
  return absl::OkStatus();
}

std::pair<float, float> CoveredRange(const SplineProto& spline) {
  KORVEX_CHECK(spline.pieces_size() > 0);
  return {DecodeSplineNumber(spline.pieces(0).interval().low()),
          DecodeSplineNumber(
              spline.pieces(spline.pieces_size() - 1).interval().high())};
}

PiecewisePolynomial ScalePiecewisePolynomial(
    const PiecewisePolynomial& polynomial, double factor) {
  PiecewisePolynomial scaled = polynomial;
  for (PolynomialPiece& piece : scaled.pieces) {
    for (float& coefficient : piece.coefficients) {
      // Multiplying in float would first round a factor such as 1/3 and could change the last bit
      // of the result.
      coefficient =
          static_cast<float>(static_cast<double>(coefficient) * factor);
    }
  }
  return scaled;
}

}  // namespace korvex::model
