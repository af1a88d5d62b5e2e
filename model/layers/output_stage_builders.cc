/*
 * Builds the multiplier lists and the two evaluator records. Both builders first refuse an
 * unusable inverse output scale, then settle the bounds, and only then fill the record, so a
 * rejected input ends in Fatal before a record exists. The rescale builder puts the output scale
 * into multipliers and bounds, while the function builder puts it into the polynomial alone.
 */
#include "model/layers/output_stage_builders.h"

#include <cmath>
#include <limits>
#include <utility>

#include "support/check.h"

namespace korvex {
namespace {

constexpr float kInfinity = std::numeric_limits<float>::infinity();

// Comparing neighbours is enough because equality carries along the list. A list of zero or one
// entries counts as equal.
bool AllEqual(const std::vector<float>& values) {
  for (size_t i = 1; i < values.size(); ++i) {
    // A NaN compares unordered and so counts as different.
    if (!(values[i] == values[i - 1])) return false;
  }
  return true;
}

float TimesExtra(float value, std::optional<float> extra) {
  return extra.has_value() ? value * *extra : value;
}

}  // namespace

std::vector<float> ChannelMultipliers(const std::vector<float>& scales,
                                      std::optional<float> extra, float a,
                                      float b) {
  // This must come before AllEqual, which is true for an empty list and would lead to reading
  // scales[0].
  if (scales.empty()) return {TimesExtra(a * b, extra)};
  if (AllEqual(scales)) return {TimesExtra(a * scales[0] * b, extra)};
  std::vector<float> result;
  result.reserve(scales.size());
  for (float scale : scales) result.push_back(TimesExtra(scale * a * b, extra));
  return result;
}

RescaleEvaluator MakeRescaleEvaluator(
    BiasSource bias, int32_t scale_kind, const std::vector<float>& a,
    const std::vector<float>& b, std::optional<float> lower, float input_scale,
    float inverse_output_scale, std::optional<float> upper,
    std::optional<float> extra, OutputOffset offset) {
  // A NaN output scale would give NaN multipliers that no reader can use.
  if (std::isinf(inverse_output_scale) || inverse_output_scale == 0 ||
      std::isnan(inverse_output_scale)) {
    Fatal("Invalid inverse output scale for a rescale output stage");
  }
  RescaleEvaluator record;
  record.low = -kInfinity;
  if (lower.has_value()) {
    // The inverse scale is finite and non-zero here, so an infinite bound stays infinite and only
    // a NaN bound gives a NaN product.
    record.low = *lower * inverse_output_scale;
    if (std::isnan(record.low)) Fatal("NaN low bound of an output stage");
  }
  record.high = kInfinity;
  if (upper.has_value()) {
    record.high = *upper * inverse_output_scale;
    if (std::isnan(record.high)) Fatal("NaN high bound of an output stage");
  }
  record.bias = std::move(bias);
  record.scale_kind = scale_kind;
  record.multipliers_a =
      ChannelMultipliers(a, extra, input_scale, inverse_output_scale);
  record.multipliers_b =
      ChannelMultipliers(b, extra, input_scale, inverse_output_scale);
  record.offset = offset;
  return record;
}

FunctionEvaluator MakeFunctionEvaluator(
    BiasSource bias, int32_t scale_kind, const std::vector<float>& a,
    const std::vector<float>& b, std::optional<float> lower, float input_scale,
    float inverse_output_scale, std::optional<float> upper, int32_t mode,
    const model::PiecewisePolynomial& polynomial, OutputOffset offset) {
  if (std::isinf(inverse_output_scale) || std::isnan(inverse_output_scale)) {
    Fatal("Invalid inverse output scale for a function output stage");
  }
  float low = -kInfinity;
  float high = kInfinity;
  // With mode 0 and the domain [-2, 3], a `lower` of -5 leaves -2 in place and a `lower` of -1
  // replaces it.
  if (mode == 0) {
    if (!polynomial.covered_range.has_value()) {
      Fatal("A general function output stage needs a polynomial domain");
    }
    low = polynomial.covered_range->first;
    high = polynomial.covered_range->second;
  }
  if (lower.has_value()) {
    // The larger wins; an unordered comparison also takes `lower`.
    if (!(low > *lower)) low = *lower;
  } else if (polynomial.symmetry == 1 || polynomial.symmetry == 2) {
    // This uses `high` before `upper` narrows it, so the order of the two blocks matters: domain
    // [-2, 3] with `upper` 1 gives [-3, 1], not [-1, 1].
    low = -high;
  }
  if (upper.has_value()) {
    // The negated test also lets a NaN `upper` through, so that the check below sees it.
    if (!(*upper > high)) high = *upper;
  }
  if (std::isnan(low) || std::isnan(high)) {
    Fatal("NaN input bound of a function output stage");
  }
  FunctionEvaluator record;
  record.bias = std::move(bias);
  record.scale_kind = scale_kind;
  record.multipliers_a = ChannelMultipliers(a, std::nullopt, input_scale, 1.0f);
  record.multipliers_b = ChannelMultipliers(b, std::nullopt, input_scale, 1.0f);
  record.input_low = low;
  record.input_high = high;
  record.mode = mode;
  record.polynomial = model::ScalePiecewisePolynomial(
      polynomial, static_cast<double>(inverse_output_scale));
  record.offset = offset;
  return record;
}

}  // namespace korvex
