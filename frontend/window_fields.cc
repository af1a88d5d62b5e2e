/*
 * Checks whether the memory steps of a convolution or pooling window fit the operand fields of the
 * chip's instructions. CheckWindowFields gathers stride, dilation and filter size from the node
 * into a Window, derives the instruction format from the chip configuration and passes both to the
 * check for convolutions or the one for poolings. Each of these turns the window into byte steps
 * and compares them with the largest value of its field. WindowFieldConditions states the same
 * limits as text, so a change to the arithmetic has to be made in both places.
 */
#include "frontend/window_fields.h"

#include <algorithm>
#include <initializer_list>

#include "absl/strings/str_cat.h"
#include "frontend/op_support_code.h"
#include "frontend/support_rules.h"
#include "isa/instruction_format.h"
#include "isa/isa_config_from_chip.h"
#include "tflite/schema_generated.h"

namespace korvex::frontend {
namespace {

namespace code = support_code;
namespace schema = tflite::schema;
using Op = schema::BuiltinOperator;
using tflite::Tensor;

// For example 10 with unit 8 gives 17 / 8 * 8 = 16. A unit of 0 or less leaves the value as it is,
// which avoids a division by zero.
int64_t RoundUp(int64_t value, int64_t unit) {
  return unit > 0 ? (value + unit - 1) / unit * unit : value;
}

// Types other than INT16 and FLOAT32 count as one byte.
int64_t ElementBytes(const Tensor& tensor) {
  return tensor.type == TfLiteType::INT16     ? 2
         : tensor.type == TfLiteType::FLOAT32 ? 4
                                              : 1;
}

// The largest value a field of `width` bits holds.
int64_t FieldMax(int32_t width) {
  // 16 bits give 65535. Widths from 62 up return the largest int64_t, which keeps the shift clear
  // of the sign bit.
  return width >= 62 ? INT64_MAX : (int64_t{1} << width) - 1;
}

// Each value times `unit` within `max`.
bool StepsFit(std::initializer_list<int64_t> values, int64_t unit,
              int64_t max) {
  for (int64_t value : values) {
    // Dividing the limit instead of multiplying the value cannot overflow and gives the same
    // answer. With max 65535 and unit 24 the quotient is 2730: 2730 steps make 65520 and pass,
    // 2731 make 65544 and fail.
    if (unit > 0 && value > max / unit) return false;
  }
  return true;
}

// The defaults of 1 stand for "no effect", so a check can run on a window whose node did not set
// all the fields.
struct Window {
  int64_t stride_h = 1, stride_w = 1, dilation_h = 1, dilation_w = 1;
  int64_t filter_h = 1, filter_w = 1;
};

// Along x of a convolution's narrow-memory read: the stride, the dilation
// and the window's span of pixels, channels padded to whole narrow words.
bool ConvolutionFits(const ConverterState& state, const Tensor& input,
                     const Window& w, const isa::InstructionFormat& format) {
  const TileArrayConfig& tiles = state.model_spec().chip_config().tile_config();
  // Needs at least one dimension, which the rank test in CheckWindowFields ensures.
  const int64_t channels = input.dims.back();
  // With rows of 8 bytes, 10 int8 channels would take 16 bytes per pixel.
  const int64_t pixel =
      RoundUp(channels * ElementBytes(input), tiles.narrow_memory_row_bytes());
  const int64_t max = FieldMax(format.OperandWidth(isa::kNarrowMemory));
  // All three values count pixels, so they share one unit. A filter 5 wide at dilation 2 spans 10
  // pixels here.
  return StepsFit({w.stride_w, w.dilation_w, w.filter_w * w.dilation_w}, pixel,
                  max);
}

// A pooling's wide-memory read: channels lie across the cells, so x steps
// by elements and y by the row of a tile's columns (spread over the tile
// columns as the pooling's output lays them out, never fewer than one
// window's), in whole wide-memory words. Its window is cut into passes and
// bands whose rows the pooling-band check bounds, well within the field.
bool PoolingFits(const ConverterState& state, const Tensor& input,
                 const Window& w, const isa::InstructionFormat& format) {
  const TileArrayConfig& tiles = state.model_spec().chip_config().tile_config();
  const int64_t element = ElementBytes(input);
  const int64_t max = FieldMax(format.OperandWidth(isa::kWideMemory));
  const int64_t columns = input.rank() == 4 ? input.dims[2] : 1;
  const int64_t tile_columns = std::max(tiles.tile_columns(), 1);
  // The division rounds up: 100 columns over 16 tile columns give 7. A window of 3 leaves 7, a
  // window of 9 raises it to 9.
  const int64_t x = std::max<int64_t>(
      w.filter_w, (columns + tile_columns - 1) / tile_columns);
  const int64_t row = RoundUp(std::max<int64_t>(x, 1) * element,
                              tiles.wide_memory_bytes_per_cell());
  // The two strides have different units, an element along x and a whole row along y, hence two
  // calls.
  return StepsFit({w.stride_w}, element, max) &&
         StepsFit({w.stride_h}, row, max);
}

}  // namespace

// The numbers in the text come from the same chip values and FieldMax calls that the checks use,
// so they follow the configuration.
std::vector<SupportCondition> WindowFieldConditions(const ChipConfig& chip) {
  const TileArrayConfig& tiles = chip.tile_config();
  const isa::InstructionFormat format(isa::IsaConfigFromChipConfig(chip));
  return {
      {absl::StrCat("`CONV_2D`, `DEPTHWISE_CONV_2D` on 4-D input: x stride, "
                    "x dilation and window width times x dilation, each "
                    "times a pixel's bytes rounded up to ",
                    tiles.narrow_memory_row_bytes(), ", at most ",
                    FieldMax(format.OperandWidth(isa::kNarrowMemory))),
       support_code::kTooLarge},
      {absl::StrCat("pooling on 4-D input: x stride times an element's "
                    "bytes, y stride times a row's bytes (larger of window "
                    "width and columns per tile column, rounded up to ",
                    tiles.wide_memory_bytes_per_cell(), "), at most ",
                    FieldMax(format.OperandWidth(isa::kWideMemory))),
       support_code::kTooLarge}};
}

int32_t CheckWindowFields(const ConverterState& state, const tflite::Node& node,
                          int32_t builtin_code) {
  const Tensor* input = state.input(node, 0);
  // Inputs that are absent or not 4-D pass here, because the checks below read the dimensions as
  // batch, rows, columns and channels.
  if (input == nullptr || input->rank() != 4) return code::kSupported;
  const Tensor* filter = state.input(node, 1);
  const bool has_filter = filter != nullptr && filter->rank() == 4;
  Window w;
  // Both convolution kinds store the filter with height and width in dimensions 1 and 2. Without a
  // 4-D filter the window stays 1 by 1.
  if (has_filter) {
    w.filter_h = filter->dims[1];
    w.filter_w = filter->dims[2];
  }
  bool convolution = false;
  switch (static_cast<Op>(builtin_code)) {
    case Op::CONV_2D: {
      const auto& o = node.BuiltinOptionsOrDefault<schema::Conv2DOptions>();
      w.stride_w = o.stride_w();
      w.dilation_w = o.dilation_w_factor();
      convolution = true;
      break;
    }
    case Op::DEPTHWISE_CONV_2D: {
      const auto& o =
          node.BuiltinOptionsOrDefault<schema::DepthwiseConv2DOptions>();
      w.stride_w = o.stride_w();
      w.dilation_w = o.dilation_w_factor();
      convolution = true;
      break;
    }
    case Op::AVERAGE_POOL_2D:
    case Op::MAX_POOL_2D: {
      const auto& o = node.BuiltinOptionsOrDefault<schema::Pool2DOptions>();
      w.stride_h = o.stride_h();
      w.stride_w = o.stride_w();
      // A pooling has its window in the options, so this replaces whatever was set from a second
      // input.
      w.filter_h = o.filter_height();
      w.filter_w = o.filter_width();
      break;
    }
    // Other operators have no limit of this kind and leave before the instruction format is built.
    default:
      return code::kSupported;
  }
  const isa::InstructionFormat format(
      isa::IsaConfigFromChipConfig(state.model_spec().chip_config()));
  const bool fits = convolution ? ConvolutionFits(state, *input, w, format)
                                : PoolingFits(state, *input, w, format);
  return fits ? code::kSupported : code::kTooLarge;
}

}  // namespace korvex::frontend
