// The writers of depthwise, classifier, constant and rescaling layers.

#include <algorithm>
#include <cstring>

#include "absl/strings/str_format.h"
#include "executable/layer_parameter_writer.h"
#include "executable/tensor_layout.h"
#include "model/build/per_channel_parameters.h"
#include "model/layers/concatenation_and_constant_layers.h"
#include "model/layers/depthwise_and_fully_connected_layers.h"
#include "model/shapes/index_range.h"
#include "model/shapes/typed_array.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::executable {
namespace {

namespace k = layer_kind;

void AppendZeros(int64_t count, std::vector<uint8_t>& out) {
  out.insert(out.end(), static_cast<size_t>(count), 0);
}

// Copies the bit pattern through memcpy and emits it low byte first with shifts, so the result
// does not depend on the host's byte order: 1.0 becomes 00 00 80 3F.
void AppendFloat(float value, std::vector<uint8_t>& out) {
  uint32_t bits;
  std::memcpy(&bits, &value, sizeof(bits));
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<uint8_t>(bits >> (8 * i)));
}

// Divides only when nothing is left over, since a rounded count would shift every later byte of
// the parameter area. The divisor is tested first, which keeps the modulo from dividing by zero.
// 32 row bytes over 4-byte words give 8; 30 bytes are fatal.
int32_t ExactQuotient(int64_t value, int64_t divisor, const char* what) {
  if (divisor <= 0 || value % divisor != 0) {
    Fatal(absl::StrFormat("%s: %d is not a multiple of %d", what, value,
                          divisor));
  }
  return static_cast<int32_t>(value / divisor);
}

int32_t DataTypeOf(const model::TensorTypeProto& type) {
  return type.data_type();
}

}  // namespace

void LayerParameterWriter::WriteDepthwiseParameters(
    const Layer& layer, const tiles::PackedParameterLayout& layout,
    const WeightBlocks& blocks, std::vector<uint8_t>& out) const {
  // The type is tested before the cast, so an unsupported parameter type is reported by its
  // number.
  const int32_t type = DataTypeOf(layer.layer_proto().parameter_type());
  if (type != 0 && type != 1 && type != 3 && type != 4) {
    Fatal(absl::StrFormat("No depthwise writer for parameter type %d", type));
  }
  const auto* depthwise =
      dynamic_cast<const DepthwiseConvolutionLayer*>(&layer);
  KORVEX_CHECK(depthwise != nullptr);
  WriteDepthwiseParameters(
      ChannelValuesOf(layer), depthwise->depth_multiplier(),
      static_cast<int32_t>(model::RangeSize(layer.InputShape(0).z)), layout,
      blocks, out);
}

// A block is counted in input channels here, each of which yields `depth_multiplier` output
// channels. With multiplier 2, blocks of 8 outputs and 10 inputs, a block takes 4 inputs, so there
// are 3 blocks, starting at output channels 0, 8 and 16.
void LayerParameterWriter::WriteDepthwiseParameters(
    const LayerChannelValues& values, int32_t depth_multiplier,
    int32_t input_depth, const tiles::PackedParameterLayout& layout,
    const WeightBlocks& blocks, std::vector<uint8_t>& out) const {
  const int32_t k = depth_multiplier;
  KORVEX_CHECK(k >= 1);
  // Input channels per block, and the channels each block covers.
  const int32_t per_block = ExactQuotient(layout.z_out_block.z_out_elements, k,
                                          "Depthwise z-out block");
  // An input shallower than a block shrinks the block to the input: 8 inputs in blocks of 16 give
  // one block of 8 channels, and its other slots become zeros. The check below also stops an empty
  // input before the division by `m`.
  const int32_t m = std::min(per_block, input_depth);
  KORVEX_CHECK(m >= 1);
  // Rounds up, so a partly filled last block is still written.
  const int32_t block_count = (input_depth + m - 1) / m;
  tiles::CheckRowLayout(layout.z_out_block);
  const int32_t slots =
      ExactQuotient(model::RangeSize(layout.z_out_block.row_region.x),
                    word_bytes_, "Depthwise row");
  for (int32_t b = 0; b < block_count; ++b) {
    const int32_t base = b * m * k;
    // The slots past the block's channels are the row's padding.
    const auto slot_row = [&](auto write_word) {
      for (int32_t s = 0; s < slots; ++s) {
        // The bound is the block's channel span, not the output's channel count. In a partly
        // filled last block, slots beyond the output still go through `write_word`, whose own
        // fallback applies: 1.0 for a scale, 0 for a bias.
        if (s < m * k) {
          write_word(base + s);
        } else {
          AppendZeros(word_bytes_, out);
        }
      }
    };
    if (values.scale_row) {
      slot_row([&](int32_t c) { WriteOutputScaleWord(values, c, out); });
    }
    // A list of one entry is shared by all channels and gets no row, and neither does an empty
    // one. Scales differ: their row follows the `scale_row` flag, so even a single scale can fill
    // a row.
    if (values.int32_values.size() > 1) {
      slot_row([&](int32_t c) { WriteInt32ChannelWord(values, c, out); });
    }
    if (values.zero_points.size() > 1) {
      slot_row([&](int32_t c) { WriteInt16ChannelWord(values, c, out); });
    }
    if (b >= static_cast<int32_t>(blocks.size())) {
      Fatal(absl::StrFormat("No weight block %d of %d", b, blocks.size()));
    }
    out.insert(out.end(), blocks[b].begin(), blocks[b].end());
  }
}

void LayerParameterWriter::WriteClassifierParameters(
    const Layer& layer, std::vector<uint8_t>& out) const {
  KORVEX_CHECK(layer.inputs().size() == 1);
  // This return precedes the checks on the feeding layer, so a classifier on another input type
  // may be fed by any kind of layer.
  if (DataTypeOf(layer.inputs()[0]->layer_proto().output_type()) != 2) return;
  const int32_t z_out =
      static_cast<int32_t>(model::RangeSize(layer.output_region().z));
  KORVEX_VLOG(3) << absl::StrFormat(
      "parms_1d : z_out_dim=%d, output_byte_width=%d", z_out,
      BytesPerElement(DataTypeOf(layer.layer_proto().output_type())));
  // The bias is stored with the layer that computes the values, so one padding layer in between is
  // stepped over.
  const Layer* feeding = layer.inputs()[0];
  if (feeding->kind() == k::kInternalPadding) {
    KORVEX_CHECK(feeding->inputs().size() == 1);
    feeding = feeding->inputs()[0];
  }
  KORVEX_CHECK(feeding->kind() == k::kConvolution ||
               feeding->kind() == k::kFullyConnected);
  const std::vector<int32_t>& bias = LayerInt32Values(*feeding);
  // One bias per class is required; a single shared bias passes only when there is one class.
  KORVEX_CHECK(static_cast<int32_t>(bias.size()) == z_out);
  const auto* classifier = dynamic_cast<const ClassifierLayer*>(&layer);
  KORVEX_CHECK(classifier != nullptr);
  const std::vector<QuantizationParams>& records =
      classifier->classifier_inputs();
  // One shared record or one per class; fewer would be read past.
  if (records.size() != 1 && static_cast<int32_t>(records.size()) < z_out) {
    Fatal(absl::StrFormat("Classifier \"%s\" has %d scales for %d classes",
                          layer.name(), records.size(), z_out));
  }
  // All checks are done before the first byte is appended. Three classes with a scale each give 12
  // bytes of bias, then 12 of scales; with one shared record only the first 12 are written.
  for (int32_t value : bias) {
    for (int i = 0; i < 4; ++i) {
      out.push_back(
          static_cast<uint8_t>(static_cast<uint32_t>(value) >> (8 * i)));
    }
  }
  if (records.size() == 1) return;
  for (int32_t i = 0; i < z_out; ++i) AppendFloat(records[i].scale, out);
}

void LayerParameterWriter::WriteConstantParameters(
    const Layer& layer, std::vector<uint8_t>& out) const {
  int32_t element_bytes = 0;
  switch (DataTypeOf(layer.layer_proto().parameter_type())) {
    case 0:
      element_bytes = 1;
      break;
    case 1:
    case 3:
    case 4:
      element_bytes = 2;
      break;
    default:
      Fatal(absl::StrFormat("No constant writer for parameter type %d",
                            DataTypeOf(layer.layer_proto().parameter_type())));
  }
  const TypedArray& array = LayerParameterArray(layer);
  // The stored width must match the width chosen from the type, because the loop below emits
  // exactly that many bytes per element.
  KORVEX_CHECK(array.element_size() == element_bytes);
  KORVEX_CHECK(array.dims().size() == 4);
  const int64_t s1 = array.dims()[1];
  const int64_t s2 = array.dims()[2];
  const int64_t s3 = array.dims()[3];
  // Its own shape: the output region may be padded for the tiles, past
  // what the array stores; the input road that loads it pads it again.
  const model::Region& shape = layer.SourceShape();
  const int64_t batches = model::RangeSize(shape.batch);
  const int64_t rows = model::RangeSize(shape.y);
  const int64_t columns = model::RangeSize(shape.x);
  const int64_t depth = model::RangeSize(shape.z);
  for (int64_t b = 0; b < batches; ++b) {
    for (int64_t y = 0; y < rows; ++y) {
      for (int64_t x = 0; x < columns; ++x) {
        for (int64_t z = 0; z < depth; ++z) {
          // The strides come from the array's own dimensions, while the loop bounds come from the
          // layer's shape. For a 2x3x4x5 array the last element, b=1 y=2 x=3 z=4, is
          // ((3*1+2)*4+3)*5+4 = 119.
          const int64_t index = z + ((s1 * b + y) * s2 + x) * s3;
          KORVEX_CHECK(index < array.size());
          const uint32_t bits = array.GetBits(index);
          out.push_back(static_cast<uint8_t>(bits));
          if (element_bytes == 2)
            out.push_back(static_cast<uint8_t>(bits >> 8));
        }
      }
    }
  }
}

// Each block takes as many channels as its row has valid words. With 12 valid and 4 padding bytes
// that is 3 channels in 4 slots, so block 1 covers channels 3 to 5. Only scale and bias rows are
// produced; `zero_points` is not read.
void LayerParameterWriter::WriteRescalingParameters(
    const LayerChannelValues& values,
    const tiles::PackedParameterLayout& layout,
    std::vector<uint8_t>& out) const {
  KORVEX_CHECK(!layout.cell_group);
  tiles::CheckRowLayout(layout.z_out_block);
  const model::IndexRange& row = layout.z_out_block.row_region.x;
  const int32_t valid =
      ExactQuotient(model::RangeValidSize(row), word_bytes_, "Rescaling row");
  const int32_t slots =
      ExactQuotient(model::RangeSize(row), word_bytes_, "Rescaling row");
  const int64_t blocks = layout.NumZOutBlocks();
  const std::vector<float>& scales = values.output_scales;
  const int32_t scale_count = static_cast<int32_t>(scales.size());
  for (int64_t i = 0; i < blocks; ++i) {
    if (values.scale_row) {
      KORVEX_CHECK(scale_count == 1 || scale_count == values.z_out);
      for (int32_t s = 0; s < valid; ++s) {
        const int64_t c = i * valid + s;
        // Past the list a channel gets 0, not 1.0.
        float scale = 0.0f;
        // A single shared scale fills every valid slot, even those past the output. With five
        // channels in two blocks of three, the sixth slot gets 0 from a list of five scales, but
        // the shared value from a list of one.
        if (c < scale_count) {
          scale = scales[c];
        } else if (scale_count == 1) {
          scale = scales[0];
        }
        uint32_t bits;
        std::memcpy(&bits, &scale, sizeof(bits));
        for (int32_t j = 0; j < word_bytes_; ++j) {
          // The modulo keeps the shift below the 32 bits of the value, whatever the word size.
          out.push_back(static_cast<uint8_t>(bits >> ((8 * j) % 32)));
        }
      }
      // Padding closes the row after its valid words, so the next row starts at a full row's
      // distance.
      AppendZeros(int64_t{slots - valid} * word_bytes_, out);
    }
    if (values.int32_values.size() > 1) {
      KORVEX_CHECK(static_cast<int32_t>(values.int32_values.size()) ==
                   values.z_out);
      for (int32_t s = 0; s < valid; ++s) {
        WriteInt32ChannelWord(values, static_cast<int32_t>(i * valid + s), out);
      }
      AppendZeros(int64_t{slots - valid} * word_bytes_, out);
    }
  }
}

}  // namespace korvex::executable
