/*
 * Reads a spline or checks an output scale, ending the process on failure so that the stage
 * families need no error path.
 */
#include "model/layers/output_stage_inputs.h"

#include <cmath>
#include <string>

#include "support/check.h"

namespace korvex {

model::PiecewisePolynomial ReadSplineOrDie(const SplineReader& reader) {
  // Calling an empty std::function would throw instead.
  KORVEX_CHECK(reader != nullptr);
  absl::StatusOr<model::PiecewisePolynomial> polynomial = reader();
  if (!polynomial.ok()) Fatal(std::string(polynomial.status().message()));
  return *std::move(polynomial);
}

void CheckOutputScale(float scale) {
  if (std::isnan(scale)) Fatal("NaN output scale");
}

}  // namespace korvex
