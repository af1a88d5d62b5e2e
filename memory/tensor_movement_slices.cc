// A tensor movement has no window of its own: its output is spread over
// the tiles for the layers that read it, and later narrowed to exactly what
// its single consumer reads on each tile (looking through a SPILL and FETCH
// pair), or what its several readers read when they read the same on each
// tile where they read.

#include <algorithm>
#include <vector>

#include "memory/memory_planner.h"
#include "memory/part_splitting.h"
#include "memory/planner_support.h"
#include "model/graph/concat_chain_queries.h"
#include "model/layers/tensor_movement_layer.h"
#include "model/shapes/distribute_tensor.h"
#include "model/shapes/index_range.h"
#include "model/shapes/padding_propagation.h"
#include "support/check.h"

namespace korvex {

namespace k = layer_kind;
using model::Interval;
using model::TensorBox;

namespace {

// The narrowest access of scalar memory, in bytes: one scalar-memory row.
int32_t ScalarMemoryWidth(const ChipConfig& config) {
  return config.scalar_core().scalar_memory_row_bits() / 8;
}

int32_t FirstIndex(const model::IndexRange& range) {
  return range.segments.empty() ? 0 : model::RangeFirst(range);
}

}  // namespace

void MemoryPlanner::TensorMovementSlices(const Layer& layer) {
  KORVEX_CHECK(!layer.outputs().empty());
  const Layer& consumer = *layer.outputs().front();
  const model::Region& output = layer.output_region();
  const int32_t consumer_axis = AxisOf(consumer);
  const bool one_by_one = YSize(output) == 1 && XSize(output) == 1 &&
                          !(consumer.kind() == k::kConcatenation &&
                            (consumer_axis == 2 || consumer_axis == 3));
  const auto* movement = dynamic_cast<const TensorMovementLayer*>(&layer);
  if (movement != nullptr && movement->IsIdentity() &&
      layer.outputs().size() >= 2) {
    const LayerType kind = consumer.kind();
    for (const Layer* other : layer.outputs()) {
      KORVEX_CHECK(other->kind() == kind);
    }
    KORVEX_CHECK(kind == k::kConcatenation || kind == k::kSlice ||
                 kind == k::kScalarOp);
  }
  bool scalar_consumer = false;
  for (const Layer* other : layer.outputs()) {
    scalar_consumer = scalar_consumer || other->kind() == k::kScalarOp;
  }

  const model::Region2D tiles = model::Region2DFromIntervals(
      Interval{0, rows_ - 1}, Interval{0, columns_ - 1});
  const model::DenseRegion dense(output);
  model::TensorDistribution distribution;
  if (scalar_consumer) {
    distribution = model::BuildAlignedDistribution(output, tiles,
                                                   ScalarMemoryWidth(*config_));
  } else if (one_by_one) {
    const TileArrayConfig& geometry = config_->tile_config();
    int32_t granule = geometry.narrow_transfer_bytes();
    if (LayerKindHasParameterArray(consumer.kind()) &&
        geometry.tile_columns() * geometry.cells_per_tile() *
                geometry.tile_rows() <
            ZSize(output)) {
      granule = geometry.cells_per_tile();
    } else if (consumer.kind() == k::kConcatenation && consumer_axis == 1) {
      granule = geometry.cells_per_tile();
    }
    model::TileAllocation allocation(tiles, dense);
    allocation.Distribute(
        0, model::Region2DFromIntervals(Interval{0, 0}, Interval{0, 0}),
        granule);
    distribution = model::DistributeTensor(allocation);
    model::PackDistributionOffsets(distribution);
  } else {
    distribution = model::TensorDistribution(tiles);
    const std::vector<int32_t> ycounts =
        SplitIntoLog2AlignedParts(YSize(output), rows_);
    const std::vector<int32_t> xcounts =
        SplitIntoLog2AlignedParts(XSize(output), columns_);
    // An output that holds its own padding starts before row and column 0.
    int32_t y = FirstIndex(output.y);
    for (int32_t r = 0; r < rows_; ++r) {
      int32_t x = FirstIndex(output.x);
      for (int32_t c = 0; c < columns_; ++c) {
        distribution.pieces.At(r, c).push_back(model::RegionFromIntervals(
            Whole(BatchSize(output)), Interval{y, y + ycounts[r] - 1},
            Interval{x, x + xcounts[c] - 1}, Whole(ZSize(output))));
        x += xcounts[c];
      }
      y += ycounts[r];
    }
  }

  TileBoxGrid& out_slices = MutableOutputSlices(layer);
  TileInputBoxGrid& in_slices = MutableInputSlices(layer);
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      in_slices[r][c][0] = OutputSlice(r, c, *layer.inputs().at(0));
      const std::vector<model::Region>& pieces = distribution.pieces.At(r, c);
      out_slices[r][c] =
          pieces.empty() ? EmptyBox() : model::RegionBoundingBox(pieces[0]);
    }
  }
}

TensorBox MemoryPlanner::MovementReadBox(const Layer& target, int32_t input,
                                         int32_t r, int32_t c) const {
  const model::DenseRegion target_input(target.InputShape(input));
  const model::Region& target_output =
      target.kind() == k::kOutput ? target_input : target.output_region();
  model::Region wanted =
      model::DenseRegion(model::TensorBoxToRegion(OutputSlice(r, c, target)));
  if (!model::RegionIsValid(wanted)) return EmptyBox();
  // A spatial split over a padded output gives some tiles padding rows or
  // columns to fill; those read nothing of the movement.
  if (target.kind() != k::kOutput && target.kind() != k::kBroadcast) {
    model::Region computed = model::DenseRegion(target_output);
    computed.box = wanted.box;
    model::RegionIntersect(&wanted, computed);
    if (!model::RegionIsValid(wanted)) return EmptyBox();
  }
  const std::vector<model::Region> needs = model::PaddingRegionsForInputs(
      target.layer_proto(), target.InputShapes(), target_output, wanted);
  KORVEX_CHECK(input < static_cast<int32_t>(needs.size()));
  const model::Region& need = needs[input];
  if (!model::RegionIsValid(need)) return EmptyBox();
  model::Region cut = model::DenseRegion(need);
  cut.box = model::StridedBox();
  model::Region bounds = target_input;
  bounds.box = model::StridedBox();
  model::RegionIntersect(&cut, bounds);
  return model::RegionBoundingBox(cut);
}

void MemoryPlanner::NarrowTensorMovementSlices(const Layer& layer) {
  KORVEX_CHECK(!layer.outputs().empty());
  if (layer.outputs().size() >= 2) {
    NarrowSharedTensorMovementSlices(layer);
    return;
  }
  const Layer& consumer = *layer.outputs().front();
  if (consumer.kind() == k::kConcatenation ||
      consumer.kind() == k::kTensorMovement) {
    return;
  }
  const Layer* spill = nullptr;
  const Layer* fetch = nullptr;
  const Layer* target = &consumer;
  const Layer* via = &layer;
  if (consumer.kind() == k::kSpill) {
    spill = &consumer;
    KORVEX_CHECK(!spill->outputs().empty());
    fetch = spill->outputs().front();
    KORVEX_CHECK(fetch->kind() == k::kFetch);
    KORVEX_CHECK(!fetch->outputs().empty());
    target = fetch->outputs().front();
    via = fetch;
  }
  const int32_t input = NthInputIndexOf(*target, *via, 0);
  TileInputBoxGrid& target_inputs = MutableInputSlices(*target);
  TileBoxGrid& movement_out = MutableOutputSlices(layer);
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      const TensorBox box = MovementReadBox(*target, input, r, c);
      target_inputs[r][c][input] = box;
      movement_out[r][c] = box;
      for (const Layer* step : {spill, fetch}) {
        if (step == nullptr) continue;
        MutableInputSlices(*step)[r][c][0] = box;
        MutableOutputSlices(*step)[r][c] = box;
      }
    }
  }
}

// Readers that take the same box on every tile where they read (two layers
// made of one tensor read twice, or a layer that runs on fewer tiles than
// its siblings) are served as one: the movement puts on each tile what they
// read there. Readers that differ on a tile where both read keep the first
// pass's spread, which each then gathers for itself.
void MemoryPlanner::NarrowSharedTensorMovementSlices(const Layer& layer) {
  const std::vector<Layer*>& readers = layer.outputs();
  std::vector<int32_t> inputs;
  for (const Layer* reader : readers) {
    const LayerType kind = reader->kind();
    if (kind == k::kConcatenation || kind == k::kTensorMovement ||
        kind == k::kSpill ||
        std::count(readers.begin(), readers.end(), reader) != 1) {
      return;
    }
    inputs.push_back(NthInputIndexOf(*reader, layer, 0));
  }
  // reads[i][r][c]: what reader i reads on tile (r, c); shared[r][c]: the
  // one box all readers that read on the tile take there.
  std::vector<std::vector<std::vector<TensorBox>>> reads(readers.size());
  std::vector<std::vector<TensorBox>> shared(
      rows_, std::vector<TensorBox>(columns_, EmptyBox()));
  for (size_t i = 0; i < readers.size(); ++i) {
    reads[i].assign(rows_, std::vector<TensorBox>(columns_));
    for (int32_t r = 0; r < rows_; ++r) {
      for (int32_t c = 0; c < columns_; ++c) {
        const TensorBox box = MovementReadBox(*readers[i], inputs[i], r, c);
        reads[i][r][c] = box;
        if (AnyIntervalEmpty(box)) continue;
        if (AnyIntervalEmpty(shared[r][c])) {
          shared[r][c] = box;
        } else if (!SameIntervals(box, shared[r][c])) {
          return;
        }
      }
    }
  }
  TileBoxGrid& movement_out = MutableOutputSlices(layer);
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      movement_out[r][c] = shared[r][c];
      for (size_t i = 0; i < readers.size(); ++i) {
        MutableInputSlices(*readers[i])[r][c][inputs[i]] = reads[i][r][c];
      }
    }
  }
}

}  // namespace korvex
