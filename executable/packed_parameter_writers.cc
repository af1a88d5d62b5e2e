// The per-channel words and the writers of the layers whose weights are
// packed by z-out blocks: CONVOLUTION, FULLY_CONNECTED and SFC.

#include <cstring>

#include "absl/strings/str_format.h"
#include "executable/layer_parameter_writer.h"
#include "model/build/per_channel_parameters.h"
#include "model/graph/layer_size_queries.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::executable {
namespace {

namespace k = layer_kind;

// Appends the low byte first whatever the host's byte order: 0x3F800000, the bits of 1.0f, becomes
// 00 00 80 3F.
void AppendWord(uint32_t word, std::vector<uint8_t>& out) {
  for (int i = 0; i < 4; ++i)
    out.push_back(static_cast<uint8_t>(word >> (8 * i)));
}

// The count must not be negative, since the cast to size_t would turn it into a huge length.
void AppendZeros(int64_t count, std::vector<uint8_t>& out) {
  out.insert(out.end(), static_cast<size_t>(count), 0);
}

// The padding bytes that end every row of the layout.
int64_t RowPadding(const tiles::PackedParameterLayout& layout) {
  // The layout is checked before its row region is used. A row of size 64 with a valid size of 60
  // gives 4 padding bytes.
  tiles::CheckRowLayout(layout.z_out_block);
  const model::IndexRange& row = layout.z_out_block.row_region.x;
  return model::RangeSize(row) - model::RangeValidSize(row);
}

}  // namespace

LayerChannelValues ChannelValuesOf(const Layer& layer) {
  LayerChannelValues values;
  values.z_out =
      static_cast<int32_t>(model::RangeSize(layer.output_region().z));
  values.output_scales = OutputScales(layer);
  values.scale_row = HasNonUniformOutputScale(layer);
  // For other kinds the list is not filled, and the block writer then leaves out the int32 row.
  if (LayerKindHasWeights(layer.kind()))
    values.int32_values = LayerInt32Values(layer);
  for (const QuantizationParams& entry : layer.parameter_quantization()) {
    values.zero_points.push_back(entry.zero_point);
  }
  return values;
}

LayerParameterWriter::LayerParameterWriter(const ChipConfig& config)
    : cells_per_group_(config.tile_config().cells_per_group()),
      word_bytes_(config.tile_config().wide_memory_bytes_per_cell()) {}

int32_t LayerParameterWriter::CellsPerGroup(
    const tiles::PackedParameterLayout& layout) const {
  return layout.cell_group ? cells_per_group_ : 1;
}

// Channels from z_out up fill out the last block and get scale 1.0: with z_out 10 and 16 channels
// per block, channels 10 to 15 do. A real channel takes its own scale or the single shared one;
// any other list length that misses it is fatal.
void LayerParameterWriter::WriteOutputScaleWord(
    const LayerChannelValues& values, int32_t channel,
    std::vector<uint8_t>& out) const {
  float scale = 1.0f;
  if (channel < values.z_out) {
    const std::vector<float>& scales = values.output_scales;
    if (channel < static_cast<int32_t>(scales.size())) {
      scale = scales[channel];
    } else if (scales.size() == 1) {
      scale = scales[0];
    } else {
      Fatal(absl::StrFormat("No output scale for channel %d of %d", channel,
                            scales.size()));
    }
  }
  uint32_t bits;
  // Copies the float's bit pattern; a cast would convert the number instead.
  std::memcpy(&bits, &scale, sizeof(bits));
  AppendWord(bits, out);
}

void LayerParameterWriter::WriteInt32ChannelWord(
    const LayerChannelValues& values, int32_t channel,
    std::vector<uint8_t>& out) const {
  const std::vector<int32_t>& list = values.int32_values;
  // Channels past the end of the list get 0. Unlike scales and zero points, a single value is not
  // spread over the channels.
  const int32_t value =
      channel < static_cast<int32_t>(list.size()) ? list[channel] : 0;
  AppendWord(static_cast<uint32_t>(value), out);
}

void LayerParameterWriter::WriteInt16ChannelWord(
    const LayerChannelValues& values, int32_t channel,
    std::vector<uint8_t>& out) const {
  uint16_t zero_point = 0;
  if (channel < values.z_out) {
    // One entry serves every channel; otherwise at() rejects a list too short for the channel. The
    // 16-bit value is widened, so the upper two bytes of its word are zero.
    zero_point = values.zero_points.size() == 1
                     ? values.zero_points[0]
                     : values.zero_points.at(channel);
  }
  AppendWord(zero_point, out);
}

// Appends one z-out block in a fixed order: scales, int32 values, zero points, then the weight
// bytes as they stand. Each prolog row present ends in the layout's padding, and a row that is not
// needed takes no bytes at all.
void LayerParameterWriter::WritePackedParameterBlock(
    const LayerChannelValues& values,
    const tiles::PackedParameterLayout& layout, const WeightBlocks& blocks,
    int32_t first, int32_t count, int32_t block, bool with_prolog,
    std::vector<uint8_t>& out) const {
  const int32_t cells = CellsPerGroup(layout);
  const int64_t padding = RowPadding(layout);
  // With cell groups every pair of channels fills the words of a group.
  const auto word_row = [&](auto write_word) {
    for (int32_t c = first; c < first + count; ++c) {
      write_word(c);
      // With 4 cells, a pair writes 2 words and then 6 zero words (24 bytes), 8 words in all. The
      // pair closes on an odd channel number, so `first` and `count` need to be even for whole
      // groups.
      if (cells > 1 && c % 2 == 1) AppendZeros((2 * cells - 2) * 4, out);
    }
    AppendZeros(padding, out);
  };
  if (with_prolog && values.scale_row) {
    word_row([&](int32_t c) { WriteOutputScaleWord(values, c, out); });
  }
  // A list of one value or none gets no row; the same holds for zero points below.
  if (with_prolog && values.int32_values.size() > 1) {
    word_row([&](int32_t c) { WriteInt32ChannelWord(values, c, out); });
  }
  if (with_prolog && values.zero_points.size() > 1) {
    for (int32_t c = first; c < first + count; ++c) {
      // Here the word is repeated for each cell instead of zero-filled, so a pair still takes 2 *
      // cells words, as in the rows above.
      for (int32_t g = 0; g < cells; ++g) WriteInt16ChannelWord(values, c, out);
    }
    AppendZeros(padding, out);
  }
  if (block < 0 || block >= static_cast<int32_t>(blocks.size())) {
    Fatal(absl::StrFormat("No weight block %d of %d", block, blocks.size()));
  }
  out.insert(out.end(), blocks[block].begin(), blocks[block].end());
}

void LayerParameterWriter::WritePackedParameters(
    const LayerChannelValues& values,
    const tiles::PackedParameterLayout& layout, const WeightBlocks& blocks,
    std::vector<uint8_t>& out) const {
  KORVEX_VLOG(3) << "packed layout: "
                 << tiles::PackedParameterLayoutToString(layout);
  const int32_t per_block = layout.z_out_block.z_out_elements;
  const int64_t total = int64_t{layout.NumZOutBlocks()} * per_block;
  int32_t block = 0;
  // Channels advance by whole blocks, so the last block may run past z_out, where the word writers
  // supply filler. Two blocks of 16 start at channels 0 and 16. The total is computed in 64 bits
  // to keep the product from overflowing.
  for (int64_t first = 0; first < total; first += per_block, ++block) {
    WritePackedParameterBlock(values, layout, blocks,
                              static_cast<int32_t>(first), per_block, block,
                              /*with_prolog=*/true, out);
  }
}

// Interleaves several weight lists: block 0 of each layout in turn, then block 1 of each, and so
// on. The first layout sets the number of blocks and the channels per block for all of them.
void LayerParameterWriter::WriteSfcParameters(
    const Layer& layer,
    const std::vector<tiles::PackedParameterLayout>& layouts,
    const std::vector<WeightBlocks>& block_lists,
    std::vector<uint8_t>& out) const {
  KORVEX_CHECK(layer.kind() == k::kSfc);
  KORVEX_CHECK(!layouts.empty() && layouts.size() == block_lists.size());
  const LayerChannelValues values = ChannelValuesOf(layer);
  const int32_t per_block = layouts.front().z_out_block.z_out_elements;
  const int64_t total = int64_t{layouts.front().NumZOutBlocks()} * per_block;
  int32_t block = 0;
  for (int64_t first = 0; first < total; first += per_block, ++block) {
    for (size_t j = 0; j < layouts.size(); ++j) {
      // The per-channel rows belong to the whole layer, so they are written once per block, ahead
      // of the first layout's weights.
      WritePackedParameterBlock(values, layouts[j], block_lists[j],
                                static_cast<int32_t>(first), per_block, block,
                                /*with_prolog=*/j == 0, out);
    }
  }
}

}  // namespace korvex::executable
