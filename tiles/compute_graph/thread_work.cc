/*
 * Works out, for each tile of a layer, which slices of the tile's input and output buffers each
 * thread handles. ComputeTileInputRegions walks the tiles and stores the records that
 * ComputeThreadWork builds by layer kind. Most splitting routines cut the output as a region
 * starting at zero, turn the parts back into buffer slices through BuffersForRegions, and derive
 * the input slices from those. Kinds or operations that are not split give the whole tile to the
 * first thread, and a tile with an empty output slice gets idle records.
 */
#include "tiles/compute_graph/thread_work.h"

#include <set>

#include "memory/buffer_kinds.h"
#include "model/graph/layer_size_queries.h"
#include "model/graph/movement_queries.h"
#include "model/layers/kind_support.h"
#include "model/layers/layer_kinds.h"
#include "model/schema/enum_conversions.h"
#include "model/shapes/tensor_layout.h"
#include "support/check.h"
#include "tiles/compute_graph/input_windows.h"

namespace korvex::tiles {
namespace {

namespace k = layer_kind;
using model::Interval;
using model::MemoryBuffer;
using model::Region;
using model::VectorLayerParameters;

// Dimension 0 is z. The literal 1 passed to WithRange further down is x.
constexpr int kZ = 0;

// A copy of `buffer` whose slice box is `box`.
MemoryBuffer WithSliceBox(const MemoryBuffer& buffer,
                          const model::TensorBox& box) {
  // The slice layout is copied before its box is replaced, so its other fields carry over from the
  // source buffer.
  MemoryBuffer copy = buffer;
  model::TensorLayout slice = buffer.slice();
  slice.box = box;
  copy.SetSlice(slice);
  return copy;
}

// Narrows a copy in one dimension and leaves the tile's own buffer as it was, so the same buffer
// can be cut again for the next thread.
MemoryBuffer WithRange(const MemoryBuffer& buffer, int dimension,
                       const Interval& interval) {
  MemoryBuffer copy = buffer;
  copy.SetRange(dimension, interval);
  return copy;
}

// Pads with default records, which stand for idle threads, or drops records past the thread count.
// Two z-out blocks on four threads leave records 2 and 3 idle.
void ResizeToThreads(const ConfigRef& config,
                     std::vector<TileInputRegion>& records) {
  records.resize(config.thread_count);
}

// The first thread takes the whole tile; the others idle without inputs.
std::vector<TileInputRegion> DefaultThreadWork(const ConfigRef& config,
                                               const TileInfo& tile) {
  std::vector<TileInputRegion> records =
      MakeDefaultThreadWork(config.thread_count);
  // Needs a thread count of at least 1, as record 0 is written without a check.
  records[0].buffers = tile.input_buffers;
  records[0].buffer = tile.output_buffer;
  records[0].region = RegionAtOrigin(tile.output_buffer);
  return records;
}

// REDUCTION and RESCALING: the output cut among the threads, reductions
// keeping z whole (each thread reads the tile's whole input depth).
std::vector<TileInputRegion> ReductionThreadWork(const ConfigRef& config,
                                                 const Layer& layer,
                                                 const TileInfo& tile) {
  const Region region = RegionAtOrigin(tile.output_buffer);
  const bool reduction = layer.kind() == k::kReduction;
  std::set<int> excluded;
  // Parameter operands also keep z whole for a rescaling. Without them, a single pixel of 64
  // channels can be shared as 16 channels a thread.
  if (reduction || ParameterOperandCount(layer) > 0) excluded.insert(kZ);
  const std::vector<MemoryBuffer> parts = PartitionBufferByFactors(
      config, tile.output_buffer, region,
      ThreadSplitFactors(config, region, excluded), false);
  std::vector<TileInputRegion> records =
      MakeDefaultThreadWork(config.thread_count);
  const MemoryBuffer& input = TileInput(tile, 0);
  for (int32_t t = 0; t < config.thread_count; ++t) {
    // PartitionBufferByFactors pads its result to the thread count, so parts[t] exists even for a
    // thread without work. The input slice takes the box of the output part, which relies on both
    // using the same x, y and batch coordinates.
    model::TensorBox box = parts[t].slice().box;
    if (reduction) box.z = input.slice().box.z;
    records[t].buffers = {WithSliceBox(input, box)};
    records[t].buffer = parts[t];
  }
  return records;
}

// ADD and SUBTRACT, and MULTIPLY of non-float data unless one operand
// duplicates a single pixel along batch, cut the output among the threads.
std::optional<std::vector<MemoryBuffer>> VectorParts(const ConfigRef& config,
                                                     const Layer& layer,
                                                     const TileInfo& tile) {
  // The type passes through CheckEnumBelow6 ahead of the switch, so this also happens for
  // operations that end up unsplit.
  const int32_t first_type = model::CheckEnumBelow6(InputDataType(layer));
  switch (layer.layer_proto().vector().op()) {
    case VectorLayerParameters::ADD:
    case VectorLayerParameters::SUBTRACT:
      return PartitionBufferForThreads(config, first_type, tile.output_buffer,
                                       true);
    case VectorLayerParameters::MULTIPLY:
      // The chip flag that would split a single-pixel batch duplicate too
      // is absent from the tile configuration and reads false.
      if (first_type == 5 || HasSinglePixelBatchDuplicateInput(layer)) {
        return std::nullopt;
      }
      return PartitionBufferForThreads(config, InputDataType(layer, 0),
                                       tile.output_buffer, true);
    default:
      return std::nullopt;
  }
}

std::vector<TileInputRegion> VectorThreadWork(const ConfigRef& config,
                                              const Layer& layer,
                                              const TileInfo& tile) {
  const std::optional<std::vector<MemoryBuffer>> parts =
      VectorParts(config, layer, tile);
  // No parts means the operation is not shared, which differs from a part that is merely empty:
  // here the first thread takes everything.
  if (!parts.has_value()) return DefaultThreadWork(config, tile);
  std::vector<TileInputRegion> records =
      MakeDefaultThreadWork(config.thread_count);
  const std::optional<int32_t> movement = MovementInputIndex(layer);
  // Parts are indexed by thread, so this relies on SplitTileRegionForThreads returning an entry
  // for each thread, idle ones included.
  for (int32_t t = 0; t < config.thread_count; ++t) {
    const model::TensorBox& part = (*parts)[t].slice().box;
    TileInputRegion& record = records[t];
    record.buffer = (*parts)[t];
    if (!movement.has_value()) {
      // With no movement operand, both inputs are read over exactly the box that the thread
      // writes.
      record.buffers = {WithSliceBox(TileInput(tile, 0), part),
                        WithSliceBox(TileInput(tile, 1), part)};
      continue;
    }
    // The broadcast operand keeps its own extent where it is not spread:
    // z when it duplicates along batch, and every dimension of size 1.
    const int k = *movement;
    // The other operand is found as 1 - k, so this path is meant for two inputs, with k being 0 or
    // 1.
    KORVEX_CHECK(k < static_cast<int>(layer.inputs().size()));
    record.buffers.resize(layer.inputs().size(), TileInputRegion().buffer);
    record.buffers[1 - k] = WithSliceBox(TileInput(tile, 1 - k), part);
    const MemoryBuffer& spread = TileInput(tile, k);
    const Layer& spreader = *layer.inputs()[k];
    const Region& source = spreader.InputShape(0);
    // Starts from the operand's own box and replaces only the dimensions that follow the output.
    // For a source of 1 row by 8 columns and a part with y 2..3 and x 0..7, x becomes 0..7 while y
    // stays as the operand's slice has it.
    model::TensorBox box = spread.slice().box;
    if (!DuplicatesBatch(spreader)) box.z = part.z;
    if (model::RangeSize(source.x) > 1) box.x = part.x;
    if (model::RangeSize(source.y) > 1) box.y = part.y;
    if (model::RangeSize(source.batch) > 1) box.batch = part.batch;
    record.buffers[k] = WithSliceBox(spread, box);
  }
  return records;
}

}  // namespace

// The region is counted from zero instead of from the slice's position in the tensor.
// BuffersForRegions adds the slice's start back, so the two belong together.
Region RegionAtOrigin(const MemoryBuffer& buffer) {
  return model::MakeRegionInLayoutAtOrigin(buffer.slice(), buffer.allocated());
}

// The records are value-initialized. Callers fill in the threads that have work and leave the
// others as they are.
std::vector<TileInputRegion> MakeDefaultThreadWork(int32_t count) {
  return std::vector<TileInputRegion>(count);
}

// The reference points into the tile's input buffers and holds only while that vector is
// unchanged. An index outside the vector is fatal.
const MemoryBuffer& TileInput(const TileInfo& tile, int index) {
  KORVEX_CHECK(index >= 0 &&
               index < static_cast<int>(tile.input_buffers.size()));
  return tile.input_buffers[index];
}

// The parts must be relative to the start of the buffer's slice. The result has one entry per part
// at the same index, so a thread's position survives even when its part is invalid and its buffer
// stays a default one. For a slice with y 8..15, a part with y 2..3 becomes 10..11, and one with y
// 6..9 shifts to 14..17 and is clipped to 14..15.
std::vector<MemoryBuffer> BuffersForRegions(const MemoryBuffer& buffer,
                                            const std::vector<Region>& parts) {
  std::vector<MemoryBuffer> buffers(parts.size(), TileInputRegion().buffer);
  const Region base = model::TensorBoxToRegion(buffer.slice().box);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (!model::RegionIsValid(parts[i])) continue;
    // Checked only once a valid part turns up, so an invalid base passes when there is nothing to
    // place in it.
    KORVEX_CHECK(model::RegionIsValid(base));
    Region part = parts[i];
    // A box carried over from the part would still describe its bounds before the shift below.
    part.box = model::StridedBox();
    for (int d = 0; d < 4; ++d) {
      model::RangeShift(&part.range(d), model::RangeFirst(base.range(d)));
    }
    // Must follow the shift, since the base is in the tensor's coordinates and the incoming part
    // is not.
    model::RegionIntersect(&part, base);
    // A part grown past the slice (by a z-in tiling's extras) may keep
    // nothing of it: that thread has no output.
    if (!model::RegionIsValid(part)) continue;
    MemoryBuffer sliced = buffer;
    for (int d = 3; d >= 0; --d) {
      // Each range is reduced to the single interval that spans it, as a buffer slice holds one
      // interval per dimension.
      sliced.SetRange(d, model::RangeHullInterval(part.range(d)));
    }
    buffers[i] = sliced;
  }
  return buffers;
}

std::vector<MemoryBuffer> PartitionBufferByFactors(const ConfigRef& config,
                                                   const MemoryBuffer& buffer,
                                                   const Region& region,
                                                   const SplitFactors& factors,
                                                   bool ceil_parts) {
  std::vector<MemoryBuffer> buffers = BuffersForRegions(
      buffer, PartitionRegionByFactors(config, region, factors, ceil_parts));
  // There may be fewer parts than threads. Padding with default buffers lets callers index the
  // result by thread.
  buffers.resize(config.thread_count, TileInputRegion().buffer);
  return buffers;
}

std::vector<MemoryBuffer> PartitionBufferForThreads(const ConfigRef& config,
                                                    int32_t data_type,
                                                    const MemoryBuffer& buffer,
                                                    bool include_batch) {
  return BuffersForRegions(
      buffer, SplitTileRegionForThreads(config, data_type,
                                        RegionAtOrigin(buffer), include_batch));
}

std::vector<TileInputRegion> FullyConnectedThreadWork(const ConfigRef& config,
                                                      const Layer& layer,
                                                      const TileInfo& tile) {
  const auto it = tile.wide_buffers.find(WideMemoryBufferKind::kParameter);
  // The block size comes from the first parameter buffer, so a tile with output but no such buffer
  // is fatal.
  KORVEX_CHECK(it != tile.wide_buffers.end() && !it->second.empty());
  const model::TensorMemoryBuffer& parameters = it->second.front();
  // An incomplete layout gives a block of 0, below the minimum of 1 that the z-out split accepts.
  const int32_t block =
      parameters.LayoutIsComplete() ? parameters.SliceElements() : 0;
  const std::vector<MemoryBuffer> parts = BuffersForRegions(
      tile.output_buffer,
      SplitRegionIntoZOutBlocks(config, RegionAtOrigin(tile.output_buffer),
                                layer, block));
  std::vector<TileInputRegion> records;
  for (const MemoryBuffer& part : parts) {
    TileInputRegion record;
    record.buffer = part;
    // The region has the size of the thread's own part and starts at zero, not at the part's place
    // within the tile.
    record.region = RegionAtOrigin(part);
    records.push_back(record);
  }
  ResizeToThreads(config, records);
  return records;
}

std::vector<TileInputRegion> MatrixMultiplyThreadWork(const ConfigRef& config,
                                                      const Layer& layer,
                                                      const TileInfo& tile) {
  const MemoryBuffer& output = tile.output_buffer;
  // Unlike the other splits, this one keeps the output's own coordinates. The x and z of a part
  // can therefore go straight into the buffers without the shift that BuffersForRegions does.
  const std::vector<Region> parts = SplitRegionAlongXOrZ(
      config, model::MakeRegionInLayout(output.slice(), output.allocated()));
  const MemoryBuffer& left = TileInput(tile, 0);
  const MemoryBuffer& right = TileInput(tile, 1);
  const bool transposed = layer.layer_proto().matrix_multiply().transpose_rhs();
  std::vector<TileInputRegion> records;
  for (const Region& part : parts) {
    const Interval x = model::RangeHullInterval(part.x);
    const Interval z = model::RangeHullInterval(part.z);
    TileInputRegion record;
    // An output part needs the left rows of its x range and the right operand's columns of its z
    // range. Those columns lie along z, or along x when the right side is transposed. For a part
    // with x 16..31 and z 0..15, left is cut to x 16..31, and right to 0..15 in z or x.
    record.buffers = {WithRange(left, 1, x),
                      WithRange(right, transposed ? 1 : 0, z)};
    record.buffer = WithRange(WithRange(output, 1, x), 0, z);
    // Only the region moves to the origin; the buffers above keep their place in the tensor.
    record.region = RegionAtOriginChecked(part);
    records.push_back(record);
  }
  return records;
}

// Input and counters are cut along z separately and paired by index, so the two depths may differ.
// The record's output is a slice of the local counters and not of the tile's output buffer. With
// four input parts and two counter parts there are two records, as this routine does not pad to
// the thread count.
std::vector<TileInputRegion> RankingThreadWork(const ConfigRef& config,
                                               const Layer& layer,
                                               const TileInfo& tile) {
  const Interval input_z = TileInput(tile, 0).slice().box.z;
  // The intervals start at the slice's first z, so they are already in the buffer's coordinates
  // and need no shift.
  const std::vector<Interval> input_parts = EvenIntervals(
      config, input_z.first, static_cast<int32_t>(model::Extent(input_z)));
  const auto it = tile.narrow_buffers.find(
      NarrowMemoryBufferKind::kRankingLocalCounterValues);
  KORVEX_CHECK(it != tile.narrow_buffers.end());
  const MemoryBuffer& counters = it->second;
  const Interval counter_z = counters.slice().box.z;
  const std::vector<Interval> counter_parts = EvenIntervals(
      config, counter_z.first, static_cast<int32_t>(model::Extent(counter_z)));
  std::vector<TileInputRegion> records;
  // A thread needs a part of the input as well as of the counters.
  for (size_t i = 0; i < counter_parts.size() && i < input_parts.size(); ++i) {
    TileInputRegion record;
    record.buffers = {WithRange(TileInput(tile, 0), 0, input_parts[i])};
    record.buffer = WithRange(counters, 0, counter_parts[i]);
    // Every thread gets the layer's whole output region, whatever its share of the counters.
    record.region = layer.output_region();
    records.push_back(record);
  }
  return records;
}

std::optional<std::vector<TileInputRegion>> ComputeThreadWork(
    const ConfigRef& config, const Layer& layer, const TileInfo& tile,
    int32_t z_in_tiling) {
  // This comes before the switch because the routines below look up inputs, parameters and
  // counters with fatal checks, which a tile without output need not satisfy. The caller turns the
  // empty result into idle records.
  if (tile.output_buffer.slice().box.empty()) return std::nullopt;
  switch (layer.kind()) {
    case k::kConvolution:
    case k::kDepthwiseConvolution:
      // Among the kinds here, only convolutions use the z-in tiling, whose extras can push a part
      // past the output slice.
      return ConvolutionThreadWork(config, layer, TileInput(tile, 0),
                                   tile.output_buffer, z_in_tiling);
    case k::kFullyConnected:
    case k::kSfc:
      return FullyConnectedThreadWork(config, layer, tile);
    case k::kImageInterpolation:
      return InterpolationThreadWork(config, layer, tile);
    case k::kPooling:
      // The chip flag that lets the threads of a tile share a pooling
      // (PoolingThreadWork) is absent from the tile configuration and
      // reads false.
      return DefaultThreadWork(config, tile);
    case k::kVector:
      return VectorThreadWork(config, layer, tile);
    case k::kReduction:
    case k::kRescaling:
      return ReductionThreadWork(config, layer, tile);
    case k::kMatrixMultiply:
      return MatrixMultiplyThreadWork(config, layer, tile);
    case k::kRanking:
      return RankingThreadWork(config, layer, tile);
    default:
      return DefaultThreadWork(config, tile);
  }
}

// Replaces input_regions in place for every tile of the layer and leaves the tile's buffers as
// they are. The buffers must therefore be filled in before this call.
void ComputeTileInputRegions(const ConfigRef& config, const Layer& layer,
                             int32_t z_in_tiling, LayerTileInfo& info) {
  for (std::vector<TileInfo>& row : info.rows) {
    for (TileInfo& tile : row) {
      std::optional<std::vector<TileInputRegion>> work =
          ComputeThreadWork(config, layer, tile, z_in_tiling);
      if (!work.has_value()) {
        // An idle tile keeps its own buffers in the first record, and
        // every record names each input of the layer.
        work = MakeDefaultThreadWork(1);
        (*work)[0].buffers = tile.input_buffers;
        (*work)[0].buffer = tile.output_buffer;
        // Grows the single record to one per thread before the loop sizes the inputs of the added
        // ones.
        ResizeToThreads(config, *work);
        // Starts at 1 because record 0 already holds the tile's own buffers. For a layer with two
        // inputs on four threads, records 1 to 3 each get two default buffers.
        for (size_t t = 1; t < work->size(); ++t) {
          (*work)[t].buffers.resize(layer.inputs().size(),
                                    TileInputRegion().buffer);
        }
      }
      tile.input_regions = *std::move(work);
    }
  }
}

}  // namespace korvex::tiles
