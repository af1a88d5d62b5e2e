#ifndef KORVEX_MODEL_LAYERS_OUTPUT_STAGE_BUILDERS_H_
#define KORVEX_MODEL_LAYERS_OUTPUT_STAGE_BUILDERS_H_

// The pieces every output-stage family shares: the multiplier rule and the
// two record builders. Products are single precision, formed left to right
// as written, so records match bit for bit across builds.

#include <cstdint>
#include <optional>
#include <vector>

#include "model/layers/layer_evaluator.h"
#include "model/splines/piecewise_polynomial.h"

namespace korvex {

// No scales: [a x b]. All scales equal (a NaN counts as different):
// [a x s0 x b]. Otherwise one s x a x b per scale. Each times `extra` when
// present.
std::vector<float> ChannelMultipliers(const std::vector<float>& scales,
                                      std::optional<float> extra, float a,
                                      float b);

// A rescale record whose multipliers take accumulated values to output
// units and whose bounds are `lower`/`upper` in output units (unbounded when
// absent). An infinite, zero or NaN inverse output scale and a NaN bound
// are fatal.
RescaleEvaluator MakeRescaleEvaluator(
    BiasSource bias, int32_t scale_kind, const std::vector<float>& a,
    const std::vector<float>& b, std::optional<float> lower, float input_scale,
    float inverse_output_scale, std::optional<float> upper,
    std::optional<float> extra, OutputOffset offset);

// A function record: multipliers to real units (the output scale is not
// applied to them), the input interval narrowed by `lower`/`upper`, and the
// polynomial with its coefficients scaled by the inverse output scale. Mode
// 0 starts from the polynomial's domain, which it must carry; other modes
// from the whole real line. An infinite or NaN inverse output scale and a
// NaN end are fatal.
FunctionEvaluator MakeFunctionEvaluator(
    BiasSource bias, int32_t scale_kind, const std::vector<float>& a,
    const std::vector<float>& b, std::optional<float> lower, float input_scale,
    float inverse_output_scale, std::optional<float> upper, int32_t mode,
    const model::PiecewisePolynomial& polynomial, OutputOffset offset);

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_OUTPUT_STAGE_BUILDERS_H_
