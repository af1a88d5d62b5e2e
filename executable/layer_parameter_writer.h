#ifndef KORVEX_EXECUTABLE_LAYER_PARAMETER_WRITER_H_
#define KORVEX_EXECUTABLE_LAYER_PARAMETER_WRITER_H_

// The writers of a program's parameter area, one per layer kind with
// parameters. Each appends one layer's share to the same growing byte
// vector, little-endian, in the order the layer's packed parameter layout
// prescribes: per z-out block, rows of per-channel words (output scales,
// biases, parameter zero points), then the block's weight bytes as code
// generation packed them. Every failed check is a broken contract of the
// compile (fatal).

#include <cstdint>
#include <vector>

#include "config/chip_config.pb.h"
#include "loops/compute/packed_parameter_layout.h"
#include "model/layers/layer.h"

namespace korvex::executable {

// One byte vector per z-out block.
using WeightBlocks = std::vector<std::vector<uint8_t>>;

// What a layer's per-channel rows are made of, read once per layer.
struct LayerChannelValues {
  // The element count of the output's z range.
  int32_t z_out = 0;
  // One scale for all channels, or one per channel.
  std::vector<float> output_scales;
  // The output stage scales per channel or by a predicate, so a row of
  // output scales is written.
  bool scale_row = false;
  // The bias of a kind that carries one; empty for other kinds.
  std::vector<int32_t> int32_values;
  // The zero points of the parameter quantization, one entry for all
  // channels or one per channel.
  std::vector<uint16_t> zero_points;
};

LayerChannelValues ChannelValuesOf(const Layer& layer);

class LayerParameterWriter {
 public:
  explicit LayerParameterWriter(const ChipConfig& config);

  // 4 bytes: the channel's output scale; 1.0 beyond the output channels.
  void WriteOutputScaleWord(const LayerChannelValues& values, int32_t channel,
                            std::vector<uint8_t>& out) const;
  // 4 bytes: the channel's bias, 0 beyond the list.
  void WriteInt32ChannelWord(const LayerChannelValues& values, int32_t channel,
                             std::vector<uint8_t>& out) const;
  // 4 bytes: the channel's parameter zero point as 16 bits, then two zero
  // bytes; 0 beyond the output channels.
  void WriteInt16ChannelWord(const LayerChannelValues& values, int32_t channel,
                             std::vector<uint8_t>& out) const;

  // One z-out block of `count` channels from `first`: with the prolog, its
  // scale, bias and zero-point rows where the layer has them, then weight
  // block `block`.
  void WritePackedParameterBlock(const LayerChannelValues& values,
                                 const tiles::PackedParameterLayout& layout,
                                 const WeightBlocks& blocks, int32_t first,
                                 int32_t count, int32_t block, bool with_prolog,
                                 std::vector<uint8_t>& out) const;
  // Every z-out block of a CONVOLUTION or FULLY_CONNECTED layer.
  void WritePackedParameters(const LayerChannelValues& values,
                             const tiles::PackedParameterLayout& layout,
                             const WeightBlocks& blocks,
                             std::vector<uint8_t>& out) const;
  // Every z-out block of an SFC layer: per block, the prolog once, then
  // each thread layout's weight block.
  void WriteSfcParameters(
      const Layer& layer,
      const std::vector<tiles::PackedParameterLayout>& layouts,
      const std::vector<WeightBlocks>& block_lists,
      std::vector<uint8_t>& out) const;

  // Every z-in block of a DEPTHWISE_CONVOLUTION layer: rows of word slots,
  // those past the block's channels zero, then the block's weights.
  void WriteDepthwiseParameters(const Layer& layer,
                                const tiles::PackedParameterLayout& layout,
                                const WeightBlocks& blocks,
                                std::vector<uint8_t>& out) const;
  // The same from the layer's parts: its depth multiplier and the element
  // count of its input's z range.
  void WriteDepthwiseParameters(const LayerChannelValues& values,
                                int32_t depth_multiplier, int32_t input_depth,
                                const tiles::PackedParameterLayout& layout,
                                const WeightBlocks& blocks,
                                std::vector<uint8_t>& out) const;
  // A CLASSIFIER on 32-bit input: the bias of the layer that feeds it
  // (through an INTERNAL_PADDING), then its per-class scales unless one
  // scale is shared. Nothing for other input types.
  void WriteClassifierParameters(const Layer& layer,
                                 std::vector<uint8_t>& out) const;
  // A CONSTANT's stored elements in their own order, cut to its shape.
  void WriteConstantParameters(const Layer& layer,
                               std::vector<uint8_t>& out) const;
  // A RESCALING's per-channel rows of every z-out block; no weights.
  void WriteRescalingParameters(const LayerChannelValues& values,
                                const tiles::PackedParameterLayout& layout,
                                std::vector<uint8_t>& out) const;

 private:
  // Cells per cell group when the layout uses them, else 1.
  int32_t CellsPerGroup(const tiles::PackedParameterLayout& layout) const;

  int32_t cells_per_group_;
  // Bytes per parameter word.
  int32_t word_bytes_;
};

}  // namespace korvex::executable

#endif  // KORVEX_EXECUTABLE_LAYER_PARAMETER_WRITER_H_
