/*
 * Turns a NORMALIZATION layer's proto into a kind, with an alpha for the biased one, and derives
 * from it the constants of a reciprocal square root stage. The constructor settles the kind;
 * MakeEvaluator combines it with the first input's scale and the output type.
 * NormalizationScaleForKind repeats the evaluator's output factor through the shared PerKindValue,
 * so the two have to change together. A layer without a normalization type or an activation
 * function ends in Fatal.
 */
#include "model/layers/normalization_layer.h"

#include <cmath>
#include <limits>
#include <optional>

#include "absl/base/casts.h"
#include "absl/strings/str_format.h"
#include "model/layers/kind_support.h"
#include "model/layers/output_stage_builders.h"
#include "model/numeric/checked_convert.h"
#include "model/shapes/index_range.h"
#include "model/splines/spline_table.h"
#include "support/check.h"

namespace korvex {
namespace {

// Stands in for a NaN alpha when the bias term is formed.
constexpr float kInfinity = std::numeric_limits<float>::infinity();
// The reciprocal square root evaluation mode.
constexpr int32_t kReciprocalSqrtMode = 2;

// The result at the smallest sum of squares a kind reckons with. With a positive alpha the biased
// root cannot fall below sqrt(alpha), so alpha 4 gives 0.5; the other kinds bottom out at
// input_scale squared, so scale 0.5 gives 2. Callers divide 65535 or 32767 by it, which maps this
// largest result to that number.
float PerKindValue(const NormalizationKind& kind, float input_scale) {
  if (kind.type == NormalizationKind::kBiased) {
    return 1.0f / std::sqrt(kind.alpha);
  }
  return 1.0f / input_scale;
}

// Ties to even, clamped to the 32-bit limits; NaN gives 0.
int32_t RoundHalfToEvenSaturated(float value) {
  // NaN has to leave first: it fails both limit comparisons below and would reach the integer
  // cast, which is undefined for it.
  if (std::isnan(value)) return 0;
  // Widening to double is exact, and double holds both 32-bit limits exactly, which float does
  // not. In the default rounding mode 2.5 gives 2 and 3.5 gives 4.
  const double rounded = std::nearbyint(static_cast<double>(value));
  if (rounded >= 2147483647.0) return std::numeric_limits<int32_t>::max();
  if (rounded <= -2147483648.0) return std::numeric_limits<int32_t>::min();
  return static_cast<int32_t>(rounded);
}

}  // namespace

NormalizationLayer::NormalizationLayer(const model::LayerProto& layer,
                                       std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)), parameters_(layer.normalization()) {
  const model::NormalizationTypeProto& type = parameters_.normalization_type();
  switch (type.type_case()) {
    case model::NormalizationTypeProto::kBiasedNormalization:
      kind_ = {NormalizationKind::kBiased, type.biased_normalization().alpha()};
      break;
    case model::NormalizationTypeProto::kL2Normalization:
      kind_ = {NormalizationKind::kL2, 0};
      break;
    case model::NormalizationTypeProto::kLayerNormalization:
      kind_ = {NormalizationKind::kLayer, 0};
      break;
    default:
      Fatal(absl::StrFormat("NORMALIZATION layer \"%s\" has no type", name()));
  }
  CheckKindAndInputCount(*this, layer_kind::kNormalization, 1);
}

void NormalizationLayer::OnOutputShapeUpdated() {
  const model::Region& out = output_region();
  // An 8 x 8 x 32 output with batch 1 counts 2 * 2048 = 4096.
  set_mac_count(2 * RangeSize(out.batch) * RangeSize(out.y) * RangeSize(out.x) *
                RangeSize(out.z));
}

// Reads the retained proto instead of kind_, which holds neither the epsilons nor stddev_inv_max.
std::string NormalizationLayer::ParametersToString() const {
  const model::NormalizationTypeProto& type = parameters_.normalization_type();
  std::string text;
  switch (type.type_case()) {
    case model::NormalizationTypeProto::kBiasedNormalization:
      text = absl::StrFormat("type: Biased normalization, alpha: %f",
                             type.biased_normalization().alpha());
      break;
    case model::NormalizationTypeProto::kL2Normalization:
      text = absl::StrFormat("type: L2 normalization, epsilon: %f",
                             type.l2_normalization().epsilon());
      break;
    case model::NormalizationTypeProto::kLayerNormalization:
      text = absl::StrFormat(
          "type: Layer normalization, epsilon: %f, stddev_inv_max: %f",
          type.layer_normalization().epsilon(),
          type.layer_normalization().stddev_inv_max());
      break;
    default:
      Fatal("Normalization without a type");
  }
  return absl::StrFormat("%s, %s", text, ShapesToString());
}

LayerEvaluator NormalizationLayer::MakeEvaluator() const {
  const int32_t type = OutputDataType(*this);
  if (type != 0 && type != 1 && type != 3 && type != 4) {
    Fatal(absl::StrFormat("NORMALIZATION layer \"%s\" cannot output type %d",
                          name(), type));
  }
  if (!HasSplineActivation()) {
    Fatal(
        absl::StrFormat("NORMALIZATION layer \"%s\" has no function", name()));
  }
  if (input_quantization().empty()) Fatal("normalization without input");
  const float input_scale = input_quantization()[0].scale;
  const bool fixed_point = type == 0 || type == 1;
  float lower = 0.0f;
  // Without an alpha the domain must start above zero, where the reciprocal root is unbounded.
  // Fixed point starts at one squared input step, 0.25 for scale 0.5.
  if (kind_.type != NormalizationKind::kBiased) {
    lower = fixed_point ? input_scale * input_scale : 1e-12f;
  }
  const float inverse_output_scale =
      fixed_point
          ? (type == 0 ? 65535.0f : 32767.0f) / PerKindValue(kind_, input_scale)
          : 1.0f;
  const model::PiecewisePolynomial& polynomial = model::SplineForKind(
      model::SplineTable(), model::SplineKind::RECIPROCAL_SQRT);
  // The input multiplier is the squared scale because squares of quantized values carry the scale
  // twice.
  return LayerEvaluator(
      /*float_source=*/!fixed_point, type,
      MakeFunctionEvaluator(BiasSource(), 0, {}, {}, lower,
                            input_scale * input_scale, inverse_output_scale,
                            std::nullopt, kReciprocalSqrtMode, polynomial,
                            ZeroPointOffset(type, 0)));
}

uint32_t NormalizationBiasTermBits(int32_t data_type,
                                   const NormalizationKind& kind,
                                   float factor) {
  // No alpha means a zero term: integer zero up to type 2, and above that the bits of negative
  // zero, which leaves whatever float it is added to unchanged.
  if (kind.type != NormalizationKind::kBiased) {
    if (data_type < 0 || data_type > 5) Fatal("Data type out of range");
    return data_type <= 2 ? 0u : 0x80000000u;
  }
  const float alpha = std::isnan(kind.alpha) ? kInfinity : kind.alpha;
  if (data_type == 0 || data_type == 1) {
    // Dividing by the squared factor expresses alpha in units of squared integer inputs.
    return static_cast<uint32_t>(
        RoundHalfToEvenSaturated(alpha / (factor * factor)));
  }
  // The float forms take alpha unscaled; factor plays no part here.
  if (data_type == 3 || data_type == 4) {
    const uint32_t bits = absl::bit_cast<uint32_t>(alpha);
    const uint32_t sign = bits & 0x80000000u;
    const uint32_t exponent = (bits >> 23) & 0xff;
    if (exponent == 0) return sign;  // Subnormals flush to a signed zero.
    // The implicit leading one is restored, so the value lies between 0x800000 and 0xffffff and
    // fits 24 bits; packing masks it off again.
    const uint32_t significand = static_cast<uint32_t>(
        numeric::CheckedConvert<numeric::UnsignedFixed<24, 0>>(
            int64_t{(bits & 0x7fffff) | 0x800000},
            numeric::OverflowPolicy::kCheck));
    return sign | (exponent << 23) | (significand & 0x7fffff);
  }
  Fatal("Biased normalization term has no form for this data type");
}

float NormalizationScaleForKind(int32_t data_type,
                                const NormalizationKind& kind,
                                float input_scale) {
  switch (data_type) {
    case 0:
      return 65535.0f / PerKindValue(kind, input_scale);
    case 1:
      return 32767.0f / PerKindValue(kind, input_scale);
    // Named explicitly so that they do not fall into the default and pass with a factor of 1.
    case 2:
    case 5:
      Fatal("Normalization scale has no form for this data type");
    default:
      return 1.0f;
  }
}

}  // namespace korvex
