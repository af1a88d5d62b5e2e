/*
 * Works out what each thread of a tile writes and which part of the tile's input it reads. The
 * output is first cut into one part per thread; each part is then mapped back to a window of input
 * rows and columns, stored as a narrower slice of the tile's input buffer. Convolution and pooling
 * share WindowThreadWork, which uses stride and kernel size, while interpolation finds its source
 * samples in fixed-point steps. Convolution afterwards replaces the per-thread regions by one
 * common block.
 */
#include "tiles/compute_graph/input_windows.h"

#include <algorithm>

#include "absl/strings/str_format.h"
#include "model/layers/image_interpolation_layer.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/tensor_layout.h"
#include "support/check.h"
#include "tiles/compute_graph/thread_partition.h"
#include "tiles/compute_graph/thread_work.h"

namespace korvex::tiles {
namespace {

namespace k = layer_kind;
using model::Interval;
using model::MemoryBuffer;
using model::Region;

constexpr int kZ = 0;
constexpr int kBatch = 3;

// Empties all five dimensions, so that no single one still looks like work for an idle thread.
void MakeEmpty(model::TensorBox& box) {
  box.z = box.x = box.y = box.batch = box.thread = model::kEmptyInterval;
}

// The input rows (or columns) under output part `part` of the tile output
// `output`, from the tile's input slice `input` on, clipped at its end.
Interval WindowOf(const Interval& input, const Interval& output,
                  const Interval& part, int32_t stride, int32_t kernel) {
  // With input 10..29, output 0..9, part 5..9, stride 2 and kernel 3, the start is 10 + 5 * 2 = 20
  // and the end 20 + 4 * 2 + 3 - 1 = 30, clipped to 29. A start past the input's end is clipped as
  // well, which leaves the last index alone.
  const int32_t start = input.first + (part.first - output.first) * stride;
  return Interval{
      std::min(start, input.last),
      std::min(start + (part.last - part.first) * stride + kernel - 1,
               input.last)};
}

}  // namespace

std::vector<TileInputRegion> WindowThreadWork(
    const ConfigRef& config, const std::vector<MemoryBuffer>& parts,
    const Layer& layer, const MemoryBuffer& input, const MemoryBuffer& output) {
  KORVEX_CHECK(static_cast<int32_t>(parts.size()) >= config.thread_count);
  const model::LayerProto& proto = layer.layer_proto();
  const model::TensorBox& in = input.slice().box;
  const model::TensorBox& out = output.slice().box;
  std::vector<TileInputRegion> records =
      MakeDefaultThreadWork(config.thread_count);
  for (int32_t t = 0; t < config.thread_count; ++t) {
    TileInputRegion& record = records[t];
    // One buffer slot per layer input, each holding the default buffer; only slot 0 is filled in
    // below.
    record.buffers.resize(layer.inputs().size(), TileInputRegion().buffer);
    KORVEX_CHECK(!record.buffers.empty());
    const MemoryBuffer& part = parts[t];
    record.buffer = part;
    // ConvolutionThreadWork overwrites this region afterwards; pooling keeps it.
    record.region = RegionAtOrigin(part);
    // Starting from the whole input slice keeps its z, batch and thread ranges; just x and y are
    // narrowed.
    model::TensorLayout window = input.slice();
    const model::TensorBox& box = part.slice().box;
    // An empty part has no first and last index to compute a window from, so it is handled apart.
    if (box.empty()) {
      MakeEmpty(window.box);
    } else {
      window.box.y =
          WindowOf(in.y, out.y, box.y, proto.y_stride(), proto.kernel_y_dim());
      window.box.x =
          WindowOf(in.x, out.x, box.x, proto.x_stride(), proto.kernel_x_dim());
    }
    // The buffer is the tile's own input; the thread's share is expressed by the slice alone.
    record.buffers[0] = input;
    record.buffers[0].SetSlice(window);
  }
  return records;
}

std::vector<TileInputRegion> ConvolutionThreadWork(const ConfigRef& config,
                                                   const Layer& layer,
                                                   const MemoryBuffer& input,
                                                   const MemoryBuffer& output,
                                                   int32_t z_in_tiling) {
  KORVEX_CHECK(layer.kind() == k::kConvolution ||
               layer.kind() == k::kDepthwiseConvolution);
  // The same region must feed both the split factors and the partition, since the factors are
  // chosen for its extents.
  const Region region = output.SliceRegion(z_in_tiling);
  const SplitFactors factors =
      ConvolutionThreadSplitFactors(config, region, z_in_tiling);
  const std::vector<MemoryBuffer> parts =
      PartitionBufferByFactors(config, output, region, factors, true);
  std::vector<TileInputRegion> records =
      WindowThreadWork(config, parts, layer, input, output);
  // The split has to yield exactly one part per thread, for instance factors 1, 2 and 2 with four
  // threads.
  KORVEX_CHECK(static_cast<int64_t>(records.size()) ==
               int64_t{factors[3]} * factors[2] * factors[1]);
  // Every thread runs the loops of one block at the origin: the equal
  // share of each split dimension.
  Region block = region;
  for (int dimension : {1, 2, 3}) {
    const model::IndexRange& range = region.range(dimension);
    const int32_t first = model::RangeFirst(range);
    const int32_t share = EqualCeilShares(
        static_cast<int32_t>(model::RangeSize(range)), factors[dimension])[0];
    // Ranges include their last index, hence the minus one: a first index of 4 and a share of 3
    // give 4..6.
    block.SetDimension(dimension, {first, first + share - 1});
  }
  // Has to follow WindowThreadWork, which stored each part's own region here. The buffers and
  // input windows stay different for each thread.
  for (TileInputRegion& record : records) record.region = block;
  return records;
}

std::vector<TileInputRegion> PoolingThreadWork(const ConfigRef& config,
                                               const Layer& layer,
                                               const TileInfo& tile) {
  const Region region = RegionAtOrigin(tile.output_buffer);
  const std::vector<MemoryBuffer> parts = PartitionBufferByFactors(
      config, tile.output_buffer, region,
      ThreadSplitFactors(config, region, {kBatch}), false);
  return WindowThreadWork(config, parts, layer, TileInput(tile, 0),
                          tile.output_buffer);
}

std::vector<TileInputRegion> InterpolationThreadWork(const ConfigRef& config,
                                                     const Layer& layer,
                                                     const TileInfo& tile) {
  const Region region = RegionAtOrigin(tile.output_buffer);
  const std::vector<MemoryBuffer> parts =
      PartitionBufferByFactors(config, tile.output_buffer, region,
                               ThreadSplitFactors(config, region, {kZ}), false);
  // The cast to a reference throws if the layer is of another type.
  const auto& interpolation =
      dynamic_cast<const ImageInterpolationLayer&>(layer);
  const int32_t fraction_bits = config.config->fixed_point().fraction_bits();
  // Only 16 and 7 fraction bits are accepted; any other setting ends the build here instead of
  // giving wrong sample positions.
  if (fraction_bits != 16 && fraction_bits != 7) {
    Fatal(
        absl::StrFormat("interpolation with %d fraction bits", fraction_bits));
  }
  // The source samples of output indices first..last, one more when the
  // last falls between two; clipped at the input buffer's last index, which
  // at the input's edge holds no neighbour past it.
  auto sources = [&](bool x_axis, const Interval& output,
                     const Interval& input) {
    const InterpolationAxis axis = interpolation.Axis(x_axis);
    const InterpolationStep first =
        ComputeInterpolationStep(fraction_bits, axis, output.first);
    const InterpolationStep last =
        ComputeInterpolationStep(fraction_bits, axis, output.last);
    // If the last output falls at source position 5 with a nonzero fraction, the range ends at 6;
    // with fraction 0 it ends at 5. The sum is 64 bits wide, so adding one cannot overflow.
    const int64_t end =
        static_cast<int64_t>(last.integer) + (last.fraction != 0 ? 1 : 0);
    return Interval{
        static_cast<int32_t>(
            std::min<int64_t>(first.integer, int64_t{input.last})),
        static_cast<int32_t>(std::min<int64_t>(end, int64_t{input.last}))};
  };
  std::vector<TileInputRegion> records =
      MakeDefaultThreadWork(config.thread_count);
  for (int32_t t = 0; t < config.thread_count; ++t) {
    const MemoryBuffer& input = TileInput(tile, 0);
    const MemoryBuffer& part = parts[t];
    const model::TensorBox& box = part.slice().box;
    model::TensorLayout window = input.slice();
    // Unlike the window layers, this starts from a default box, which a thread without output
    // keeps.
    window.box = model::TensorBox();
    if (!box.empty()) {
      window.box.z = box.z;
      // The limit is the allocated box and not the slice, so a neighbour stored just outside the
      // tile's slice can still be read.
      window.box.x = sources(true, box.x, input.allocated().box.x);
      window.box.y = sources(false, box.y, input.allocated().box.y);
      window.box.batch = box.batch;
      window.box.thread = Interval{0, 0};
    }
    // Replaces whatever buffer list the default record had by exactly one input. The record's
    // region is left as the default made it.
    records[t].buffers = {input};
    records[t].buffers[0].SetSlice(window);
    records[t].buffer = part;
  }
  return records;
}

}  // namespace korvex::tiles
