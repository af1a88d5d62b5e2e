#ifndef KORVEX_MODEL_LAYERS_OUTPUT_STAGE_INPUTS_H_
#define KORVEX_MODEL_LAYERS_OUTPUT_STAGE_INPUTS_H_

// What the output-stage families read of a layer, gathered by the layer
// classes so that each family is a plain function over values. Values that
// may fail to exist for some layers (the output range, a spline) are read
// through callables, only on the branch that needs them.

#include <cstdint>
#include <functional>
#include <utility>
#include <vector>

#include "absl/status/statusor.h"
#include "model/splines/piecewise_polynomial.h"

namespace korvex {

// The zero point and scale of one quantization record.
struct StageQuantization {
  uint16_t zero_point = 0;
  float scale = 1.0f;
};

// {minimum, maximum} of the output values in real units.
using OutputRangeReader = std::function<std::pair<float, float>()>;
// The polynomial of the layer's activation.
using SplineReader =
    std::function<absl::StatusOr<model::PiecewisePolynomial>()>;

// Calls `reader`; a failure is fatal.
model::PiecewisePolynomial ReadSplineOrDie(const SplineReader& reader);

// Fatal when `scale` is NaN: it would make every multiplier NaN.
void CheckOutputScale(float scale);

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_OUTPUT_STAGE_INPUTS_H_
