/*
 * Decides whether a bilinear or nearest-neighbour resize can run as an image interpolation, and
 * builds the readable rule that lists the conditions. Two checks return support codes, one on the
 * size operand and options, the other on the version, shapes, element counts and step; each stops
 * at its first failure, so the order of tests decides which code is reported. The shape check
 * passes its extents through the 1/128 drift test before asking whether the chip's own fixed point
 * holds the step. Nothing is kept between calls, but the rule's wording repeats the checks'
 * conditions and has to change with them.
 */
#include "frontend/resize_support.h"

#include <cmath>
#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "frontend/op_support_code.h"
#include "frontend/support_rules.h"
#include "model/layers/image_interpolation_layer.h"

namespace korvex::frontend {
namespace {

namespace code = support_code;

constexpr int kMaxResizeVersion = 2;
// The most input and output elements of one resize, together.
constexpr double kMaxResizeElements = 3145728;

// One dimension's step test.
bool PreciseAlong(int32_t in, int32_t out, bool align_corners) {
  // Widened to 64 bits so that doubling a large extent cannot overflow.
  if (2 * int64_t{out} < in) return false;
  if (align_corners && in < 4) return false;
  // Aligned corners map the gaps between pixels, one fewer than the pixels: 5 -> 9 steps by 4/8.
  // An output of one pixel has no gap, so it keeps f = 0 and the divisor stays 1.
  const int f = align_corners && out > 1 ? 1 : 0;
  // Reached only by an output extent of 0, since f is 1 only above one pixel.
  if (out - f == 0) return false;
  const double m = static_cast<double>(in - f) / (out - f);
  const double q = std::round(128.0 * m) / 128.0;
  // The rounding error adds up over the out - 1 steps to the last pixel. For 10 -> 300 the step
  // 0.0333 is held as 4/128 = 0.03125, and 299 steps drift 0.62 pixels, so it is refused.
  return (out - 1) * std::fabs(q - m) <= 0.5;
}

}  // namespace

bool IsInterpolationPreciseEnough(int32_t input_height, int32_t input_width,
                                  int32_t output_height, int32_t output_width,
                                  bool align_corners) {
  // Comes first because an unchanged size needs no step: 3 x 3 kept with aligned corners passes
  // here, though the axis test refuses fewer than 4 pixels.
  if (output_height == input_height && output_width == input_width) {
    return true;
  }
  if (!PreciseAlong(input_width, output_width, align_corners) ||
      !PreciseAlong(input_height, output_height, align_corners)) {
    return false;
  }
  const bool shrinks =
      output_width < input_width && output_height < input_height;
  const bool grows = output_width > input_width && output_height > input_height;
  // Strict on both sides, so keeping one and changing the other is refused, as is growing one
  // while shrinking the other.
  return shrinks || grows;
}

// What InterpolationStepFits asks of the chip's fixed point.
std::string StepCondition(const FixedPointFormatConfig& fixed_point) {
  const int fraction = fixed_point.fraction_bits();
  const int integer = fixed_point.integer_bits();
  if (fraction == 0) return "any step";
  if (fraction != 7 && fraction != 16) return "never: no step of this chip";
  if (fraction + integer >= 32) return "any step";
  // With 7 fraction and 8 integer bits this reads "a step below 256 input pixels". The sum tested
  // above keeps the shift well inside 64 bits.
  return absl::StrCat("a step below ", int64_t{1} << integer,
                      " input pixels, as the chip's fixed point holds");
}

OperatorSupportRule ResizeSupportRule(const ChipConfig& chip) {
  using Op = tflite::schema::BuiltinOperator;
  // The first three conditions are tested by CheckResizeOperands, the rest by CheckResizeSupport.
  // The element limit is cast to an integer so that it prints without decimals.
  return {
      {{static_cast<int32_t>(Op::RESIZE_BILINEAR), kMaxResizeVersion},
       {static_cast<int32_t>(Op::RESIZE_NEAREST_NEIGHBOR), kMaxResizeVersion}},
      {{"an int32 size of two values", code::kMalformed},
       {"on the MLIR translation: a constant size",
        code::kParameterNotConstant},
       {"on the MLIR translation: half-pixel centres only on `RESIZE_BILINEAR` "
        "without aligned corners",
        code::kNotMapped},
       {"4-D input and output", code::kUnsupportedRank},
       {"at most " + std::to_string(static_cast<int64_t>(kMaxResizeElements)) +
            " input and output elements together",
        code::kResizeTooLarge},
       {"as a model output, no more elements than its input",
        code::kResizeTooLarge},
       {"unless the same size: both sides grow or both shrink, each at "
        "most halving (with aligned corners, from 4 or more), its step "
        "in 1/128 drifting at most half a pixel",
        code::kImpreciseInterpolation},
       {"other than the same size: " + StepCondition(chip.fixed_point()),
        code::kTooLarge}}};
}

int32_t CheckResizeSupport(const ConverterState& state,
                           const tflite::Node& node, int version,
                           bool align_corners) {
  if (version > kMaxResizeVersion) return code::kVersionNotSupported;
  const tflite::Tensor* input = state.input(node, 0);
  const tflite::Tensor* output = state.output(node, 0);
  if (input == nullptr || output == nullptr) return code::kMalformed;
  if (input->rank() <= 2 || output->rank() <= 2) return code::kUnsupportedRank;
  // The translation reads extents 1 to 3 of both.
  if (input->rank() != 4 || output->rank() != 4) return code::kUnsupportedRank;
  const int64_t h = input->dims[1], w = input->dims[2], c = input->dims[3];
  const int64_t oh = output->dims[1], ow = output->dims[2],
                oc = output->dims[3];
  // In double: three extents of the file can pass 64 bits together, and
  // sizes up to 2^53 are exact.
  const double in_size = static_cast<double>(h) * w * c;
  const double out_size = static_cast<double>(oh) * ow * oc;
  // The limit itself is still accepted. Channels count towards it, the batch extent does not.
  if (in_size + out_size > kMaxResizeElements) return code::kResizeTooLarge;
  // Only a model output that gains elements is refused; an inner tensor may grow up to the limit
  // above.
  if (state.boundary_tensors().contains(node.outputs[0]) &&
      in_size < out_size) {
    return code::kResizeTooLarge;
  }
  // Must precede the precision test, which would accept 0 x 0 -> 0 x 0 as an unchanged size.
  if (h < 1 || w < 1 || oh < 1 || ow < 1) return code::kMalformed;
  if (!IsInterpolationPreciseEnough(
          static_cast<int32_t>(h), static_cast<int32_t>(w),
          static_cast<int32_t>(oh), static_cast<int32_t>(ow), align_corners)) {
    return code::kImpreciseInterpolation;
  }
  // A resize to the same size is a copy; any other is an interpolation,
  // whose unit steps through the input in the chip's fixed point (without
  // a chip, there is nothing to step by).
  const auto& fixed_point = state.model_spec().chip_config().fixed_point();
  if ((oh == h && ow == w) || fixed_point.fraction_bits() == 0) {
    return code::kSupported;
  }
  // Height and width are tested separately, and one step that does not fit refuses the whole
  // resize.
  for (const auto [in, out] : {std::pair{h, oh}, std::pair{w, ow}}) {
    InterpolationAxis axis;
    axis.in = in;
    axis.out = out;
    axis.stride_mode =
        align_corners
            ? model::ImageInterpolationLayerParameters::TENSORFLOW_ALIGN_CORNERS
            : model::ImageInterpolationLayerParameters::TENSORFLOW_DEFAULT;
    if (!InterpolationStepFits(fixed_point.fraction_bits(),
                               fixed_point.integer_bits(), axis)) {
      return code::kTooLarge;
    }
  }
  return code::kSupported;
}

int32_t CheckResizeOperands(const ConverterState& state,
                            const tflite::Node& node, bool nearest,
                            bool align_corners, bool half_pixel_centers) {
  const tflite::Tensor* size = state.input(node, 1);
  if (size == nullptr || size->type != tflite::schema::TensorType::INT32 ||
      size->rank() != 1 || size->dims[0] != 2) {
    return code::kMalformed;
  }
  // Direct mode needs only a well-formed size tensor; the constant and half-pixel conditions below
  // bind the other road alone.
  if (state.direct_mode()) return code::kSupported;
  if (!size->is_constant()) return code::kParameterNotConstant;
  if (half_pixel_centers && (nearest || align_corners)) {
    return code::kNotMapped;
  }
  return code::kSupported;
}

}  // namespace korvex::frontend
