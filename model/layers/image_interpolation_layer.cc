/*
 * Maps an output index of a resize to a fixed-point source position and packs the result into
 * words. ComputeInterpolationStep takes one of three routes: explicit CUSTOM sampling, an exact
 * 2:1 reduction, or a ratio of sizes adjusted by the stride mode. The layer's part is to collect
 * sizes and parameters in Axis, which needs the input and output shapes to be set, and to hand
 * them to that function.
 */
#include "model/layers/image_interpolation_layer.h"

#include <algorithm>
#include <cmath>

#include "absl/strings/str_format.h"
#include "model/layers/kind_support.h"
#include "model/numeric/checked_convert.h"
#include "model/schema/enum_name.h"
#include "model/shapes/index_range.h"
#include "support/check.h"

namespace korvex {
namespace {

using Parameters = model::ImageInterpolationLayerParameters;

// Offsets and ratios: 16 integer and F fraction bits.
template <int kFraction>
uint64_t ToFixed(double value) {
  return static_cast<uint64_t>(
      numeric::CheckedConvert<
          numeric::UnsignedFixed<16 + kFraction, kFraction>>(
          numeric::OverflowPolicy::kCheck, value));
}

// Any width other than 7 is treated as 16, so callers must have checked the width already.
uint64_t ToFixed(int fraction_bits, double value) {
  return fraction_bits == 7 ? ToFixed<7>(value) : ToFixed<16>(value);
}

InterpolationStep Locate(int fraction_bits, uint64_t position) {
  InterpolationStep step;
  // With 7 fraction bits, position 300 splits into integer 2 and fraction 44, as 300 = 2 x 128 +
  // 44.
  step.integer = static_cast<uint32_t>(position >> fraction_bits);
  step.fraction =
      static_cast<uint32_t>(position & ((uint64_t{1} << fraction_bits) - 1));
  return step;
}

}  // namespace

InterpolationStep ComputeInterpolationStep(int fraction_bits,
                                           const InterpolationAxis& axis,
                                           uint32_t index) {
  if (fraction_bits != 7 && fraction_bits != 16) {
    Fatal("Interpolation fraction width must be 7 or 16");
  }
  const int f = fraction_bits;
  const uint32_t one = 1u << f;
  if (axis.stride_mode == Parameters::CUSTOM) {
    // Offset and stride are already fixed-point numbers with f fraction bits. Widening the index
    // first keeps the sum within 64 bits for all 32-bit inputs.
    const uint64_t position =
        uint64_t{index} * axis.custom_stride + axis.custom_offset;
    InterpolationStep step = Locate(f, position);
    step.step = f == 7 ? (axis.custom_stride & 0xffffu) : axis.custom_stride;
    const int32_t width = axis.custom_register_width;
    // A shift by 32 would be undefined for the mask below. Width 4 keeps the low four bits of the
    // stride, width 0 none.
    if (width < 0 || width >= 32) Fatal("Step register width out of range");
    step.step_register = axis.custom_stride & ((1u << width) - 1);
    return step;
  }
  // The general formula would give 9 / 5 instead of 2 for 8 to 4 with balanced endpoints or
  // half-pixel centers. Here index 3 with balanced endpoints and 7 bits is 3 x 256 + 64 = 832,
  // that is 6.5. Aligned corners keep their own ratio, 7 / 3.
  if (axis.stride_mode != Parameters::TENSORFLOW_ALIGN_CORNERS &&
      axis.in == 2 * axis.out) {
    const double offset =
        axis.stride_mode == Parameters::BALANCED_ENDPOINTS ? 0.5 : 0.0;
    const uint64_t position =
        uint64_t{index} * ToFixed(f, 2.0) + ToFixed(f, offset);
    InterpolationStep step = Locate(f, position);
    step.step = 2 * one;
    step.step_register = 0;
    return step;
  }
  const bool upsampling = axis.out > axis.in;
  // The offset, ratio - 1, would be negative here, and the fixed-point format is unsigned.
  if (axis.stride_mode == Parameters::BALANCED_ENDPOINTS && upsampling) {
    Fatal("Balanced endpoints cannot upsample");
  }
  int64_t e = 0;
  switch (axis.stride_mode) {
    case Parameters::BALANCED_ENDPOINTS:
    case Parameters::HALF_PIXEL_CENTERS:
      e = 1;
      break;
    case Parameters::TENSORFLOW_ALIGN_CORNERS:
      // Aligned corners map the last output onto the last input: 5 to 9 gives 4 / 8, and output 8
      // lands on input 4. A single output would divide by zero, so it uses the plain ratio.
      e = axis.out > 1 ? -1 : 0;
      break;
    default:
      e = 0;
  }
  const double ratio =
      static_cast<double>(axis.in + e) / static_cast<double>(axis.out + e);
  const float ratio_f = static_cast<float>(ratio);
  // All ones in 3 integer and f fraction bits: 1023 for 7 bits, just under 8.
  const uint32_t step_limit = 8 * one - 1;
  uint32_t step_value;
  // Large ratios, NaN and negatives are sorted out before the cast below, which is undefined for
  // values outside the integer's range.
  if (ratio_f >= static_cast<float>(step_limit) / static_cast<float>(one)) {
    step_value = step_limit;
  } else if (std::isnan(ratio_f) || ratio_f <= 0) {
    step_value = 0;
  } else {
    // The step comes from the ratio narrowed to float, while the position further down uses the
    // double. A ratio of 2.2 with 7 bits gives 281.6, rounded to 282.
    step_value = static_cast<uint32_t>(
        std::nearbyint(static_cast<double>(ratio_f) * one));
  }
  uint32_t step_register;
  double offset = 0;
  if (upsampling) {
    if (!(ratio >= 0 && ratio <= 1)) Fatal("Upsampling ratio out of range");
    step_register = std::min(step_value, 2 * one - 1);
  } else {
    // Equal sizes come this way with ratio 1. Negating the comparison makes NaN fatal too.
    if (!(ratio >= 1)) Fatal("Downsampling ratio below 1");
    // Only the fraction of the step is kept: 282 % 128 = 26.
    step_register = step_value % one;
    // Leaves the same margin at both ends: 11 to 3 has ratio 12 / 4 = 3 and offset 2, so the
    // samples are 2, 5 and 8 out of 0 to 10.
    if (axis.stride_mode == Parameters::BALANCED_ENDPOINTS) offset = ratio - 1;
  }
  const uint64_t position =
      uint64_t{index} * ToFixed(f, ratio) + ToFixed(f, offset);
  InterpolationStep step = Locate(f, position);
  step.step = step_value;
  step.step_register = step_register;
  return step;
}

bool InterpolationStepFits(int fraction_bits, int integer_bits,
                           const InterpolationAxis& axis) {
  if (fraction_bits != 7 && fraction_bits != 16) return false;
  const int bits = fraction_bits + integer_bits;
  // Answered before the shift below, which is undefined for 32 bits or more.
  if (bits >= 32) return true;
  if (axis.stride_mode == Parameters::CUSTOM) return false;
  // The step does not depend on the index, so index 0 stands for all. With 7 fraction bits and 1
  // integer bit, a ratio of 1.5 gives 192 >> 8 = 0 and fits, while 2 gives 256 >> 8 = 1 and does
  // not. An axis that breaks the step's contracts is fatal here rather than false.
  return ComputeInterpolationStep(fraction_bits, axis, 0).step >> bits == 0;
}

uint64_t PackInterpolationStep7(const InterpolationStep& step) {
  return uint64_t{step.integer} | (uint64_t{step.fraction & 0x7f} << 32) |
         (uint64_t{step.step & 0xffff} << 48);
}

std::pair<uint64_t, uint64_t> PackInterpolationStep16(
    const InterpolationStep& step) {
  return {uint64_t{step.integer} | (uint64_t{step.fraction & 0xffff} << 32),
          uint64_t{step.step} | (uint64_t{step.step_register} << 32)};
}

ImageInterpolationLayer::ImageInterpolationLayer(
    const model::LayerProto& layer, std::shared_ptr<ParameterStore> store)
    : Layer(layer, std::move(store)), parameters_(layer.image_interpolation()) {
  CheckKindAndInputCount(*this, layer_kind::kImageInterpolation, 1);
}

// Counts 2 multiplications per output element for linear and 4 for bilinear, so a bilinear 1 x 8 x
// 8 x 3 output costs 4 x 192 = 768. An unlisted mode leaves the count as it was.
void ImageInterpolationLayer::OnOutputShapeUpdated() {
  const model::Region& out = output_region();
  const int64_t positions =
      RangeSize(out.y) * RangeSize(out.x) * RangeSize(out.z);
  switch (parameters_.mode()) {
    case Parameters::NEAREST_NEIGHBOR:
      set_mac_count(0);
      break;
    case Parameters::LINEAR:
      set_mac_count(RangeSize(out.batch) * 2 * positions);
      break;
    case Parameters::BILINEAR:
      set_mac_count(RangeSize(out.batch) * 4 * positions);
      break;
    default:
      break;
  }
}

std::string ImageInterpolationLayer::ParametersToString() const {
  return absl::StrFormat(
      "mode: %s, stride_mode: %s, data_type: %s, %s",
      model::EnumName(parameters_.mode(),
                      Parameters::InterpolationMode_IsValid),
      model::EnumName(parameters_.stride_mode(),
                      Parameters::InterpolationStrideMode_IsValid),
      model::EnumName(layer_proto().output_type().data_type(),
                      model::DataType_IsValid),
      ShapesToString());
}

InterpolationAxis ImageInterpolationLayer::Axis(bool x_axis) const {
  const model::Region& in = InputShape(0);
  const model::Region& out = output_region();
  const model::ImageInterpolationSubParameters& custom =
      x_axis ? parameters_.x() : parameters_.y();
  InterpolationAxis axis;
  axis.in = RangeSize(x_axis ? in.x : in.y);
  axis.out = RangeSize(x_axis ? out.x : out.y);
  axis.stride_mode = parameters_.stride_mode();
  // The custom values are copied for every stride mode, but only CUSTOM reads them.
  axis.custom_offset = custom.offset();
  axis.custom_stride = custom.stride();
  axis.custom_register_width = custom.fractional_bits();
  return axis;
}

std::pair<uint64_t, uint8_t> ImageInterpolationLayer::InterpolationStep7(
    bool x_axis, int32_t output_index) const {
  // The index must not be negative: -1 would become 4294967295.
  const InterpolationStep step = ComputeInterpolationStep(
      7, Axis(x_axis), static_cast<uint32_t>(output_index));
  // A register derived from a ratio is at most 2 x 128 - 1 = 255 and fits the byte; a CUSTOM one
  // keeps only its low 8 bits.
  return {PackInterpolationStep7(step),
          static_cast<uint8_t>(step.step_register)};
}

std::pair<uint64_t, uint64_t> ImageInterpolationLayer::InterpolationStep16(
    bool x_axis, int32_t output_index) const {
  return PackInterpolationStep16(ComputeInterpolationStep(
      16, Axis(x_axis), static_cast<uint32_t>(output_index)));
}

}  // namespace korvex
