// From partition methods to tensor distributions, and the agreement of
// neighbours: movements are asked for what their readers need, halos
// included; input/output and padding readers take their producer's
// distribution; outputs may be laid out for the host.

#include <algorithm>
#include <string>
#include <vector>

#include "absl/strings/str_format.h"
#include "memory/output_partitioner.h"
#include "model/graph/movement_queries.h"
#include "model/layers/layer_kinds.h"
#include "model/layers/layer_predicates.h"
#include "model/layers/tensor_movement_layer.h"
#include "model/shapes/dimension_kind.h"
#include "model/shapes/distribute_tensor.h"
#include "model/shapes/index_range.h"
#include "model/shapes/movement_distributions.h"
#include "model/shapes/padding_propagation.h"
#include "model/shapes/typed_array.h"
#include "redistribution/redistribution_plan.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex {
namespace {

namespace k = layer_kind;

int32_t ElementBytes(const Layer& layer) {
  return TypedArrayElementSize(layer.layer_proto().output_type().data_type());
}

// The host row in elements of the layer's type.
int32_t HostAlignment(const ChipConfig& config, const Layer& layer) {
  const int32_t bytes = config.host_interface().transfer_width_bits() / 8;
  // The transfer must hold whole elements: 128 bits carry 16 bytes, or 8 elements of 2 bytes.
  KORVEX_CHECK(bytes % ElementBytes(layer) == 0);
  return bytes / ElementBytes(layer);
}

model::Region2D SingleTile(const model::Region2D& tiles) {
  const model::Interval rows = model::RangeHullInterval(tiles.y);
  const model::Interval columns = model::RangeHullInterval(tiles.x);
  return model::Region2DFromIntervals({0, rows.last - rows.first},
                                      {0, columns.last - columns.first});
}

}  // namespace

// An empty method leaves the whole shape on the first tile of the region's hull. One id cuts that
// dimension over the tile region; two ids form a grid, cut in two nested steps.
model::TensorDistribution OutputPartitioner::PartitionShape(
    const model::Region& shape, const PartitionMethod& method,
    int32_t z_alignment) const {
  if (method.empty()) {
    model::TensorDistribution whole(tile_region_);
    const model::Interval rows = model::RangeHullInterval(tile_region_.y);
    const model::Interval columns = model::RangeHullInterval(tile_region_.x);
    whole.pieces.At(rows.first, columns.first)
        .push_back(model::DenseRegion(shape));
    return whole;
  }
  KORVEX_CHECK(method.size() <= 2);
  KORVEX_CHECK(method.count(3) == 0 || method.size() == 1);
  // Only z is cut in granules; x, y and batch may be cut at any index.
  const auto alignment = [&](int id) { return id == 0 ? z_alignment : 1; };
  model::TileAllocation allocation(tile_region_, model::DenseRegion(shape));
  const model::Region2D one = model::Region2DFromIntervals({0, 0}, {0, 0});
  if (method.size() == 1) {
    const int m = *method.begin();
    allocation.Distribute(m, one, alignment(m));
  } else {
    // The ids come out in ascending order, so {1, 2} gives m1 = 1 (x) and m2 = 2 (y). m1 is dealt
    // out first, in blocks one column wide and the full array high; m2 then goes tile by tile.
    const int m1 = *method.begin();
    const int m2 = *method.rbegin();
    const model::Region2D array = SingleTile(tile_region_);
    // The smaller id over the tile columns, the larger over the rows.
    allocation.Distribute(
        m1,
        model::Region2DFromIntervals(model::RangeHullInterval(array.y), {0, 0}),
        alignment(m1));
    allocation.Distribute(m2, one, alignment(m2));
  }
  return model::DistributeTensor(allocation);
}

// Turns the method chosen for a layer into the pieces its tiles hold and stores them. PropagateUp
// and PropagateDown start from a stored distribution, so a layer needs one from here or from a
// neighbour before they run on it.
void OutputPartitioner::DecideOutputDistribution(const Layer& layer) {
  const PartitionMethod method = partition_methods_[&layer];
  // A layer with no readers that is not a source is laid out by the shape of what it reads.
  const model::Region& shape = !layer.outputs().empty() || layer.IsSourceKind()
                                   ? layer.output_region()
                                   : layer.InputShape(0);
  model::TensorDistribution distribution;
  // Output layers ignore their partition method and are aligned to the host row instead.
  if (layer.kind() == k::kOutput) {
    distribution = model::BuildAlignedDistribution(
        shape, tile_region_, HostAlignment(*config_, layer));
  } else {
    const int32_t alignment = ZAlignment(layer);
    KORVEX_VLOG(4) << absl::StrFormat(
        "Layer %s, output shape: %s, output partitioned: method %s: "
        "z_alignment %d",
        layer.name(), model::RegionToString(shape), PartitionMethodName(method),
        alignment);
    distribution = NarrowDuplicatedDimensions(
        layer, PartitionShape(shape, method, alignment));
  }
  KORVEX_VLOG(4) << model::DistributionToString(distribution);
  SetDistribution(layer, distribution);
}

// Goes backwards tile by tile: the piece a tile produces is mapped to the region of the given
// input it must read. The regions of neighbouring tiles may overlap, so the result can cover some
// elements more than once, unlike a partition.
model::TensorDistribution RequiredInputDistribution(
    const Layer& layer, const model::TensorDistribution& distribution,
    int input) {
  KORVEX_CHECK(input >= 0 && input < static_cast<int>(layer.inputs().size()));
  model::TensorDistribution required(distribution.pieces.region());
  const model::Region bounds = model::RegionBounds(distribution);
  const std::vector<model::Region> shapes = layer.InputShapes();
  for (const model::TilePosition& tile : distribution.pieces.Positions()) {
    const model::Region piece =
        distribution.TileRegion(tile.first, tile.second);
    if (!model::RegionIsValid(piece)) continue;
    const std::vector<model::Region> regions = model::PaddingRegionsForInputs(
        layer.layer_proto(), shapes, bounds, model::DenseRegion(piece));
    // A producing tile can still need nothing from this input, for example when its piece of a
    // concatenation comes wholly from another one.
    if (model::RegionIsValid(regions.at(input))) {
      required.pieces.At(tile).push_back(model::DenseRegion(regions[input]));
    }
  }
  return required;
}

// Gives each movement that feeds the layer the distribution the layer needs from it. The request
// stops there and goes no further up.
void OutputPartitioner::PropagateUp(const Layer& layer) {
  if (layer.kind() == k::kTensorMovement) return;
  // A copy: setting the movements' distributions may move the stored ones.
  const model::TensorDistribution distribution = Distribution(layer);
  for (int i = 0; i < static_cast<int>(layer.inputs().size()); ++i) {
    const Layer& movement = *layer.inputs()[i];
    KORVEX_CHECK(movement.kind() == k::kTensorMovement);
    // Compared in the form it was stored in, so that two readers asking
    // the same agree.
    const model::TensorDistribution wanted = NarrowDuplicatedDimensions(
        movement, RequiredInputDistribution(layer, distribution, i));
    // A movement with several readers is fixed by the first to reach it. Later readers can't
    // change it: they must want exactly the same pieces, otherwise Fatal is called.
    if (output_distributions_.contains(&movement)) {
      const std::string difference =
          CheckDistributionsEqual(Distribution(movement), wanted);
      if (!difference.empty()) Fatal(difference);
      continue;
    }
    SetDistribution(movement, wanted);
    KORVEX_VLOG(4) << absl::StrFormat("    Output propagated up to %s: %s",
                                      movement.name(),
                                      model::DistributionToString(wanted));
  }
}

// Hands the layer's distribution to the input/output and padding layers that read it, then on
// through their own readers. The recursion ends at movements, which get theirs through PropagateUp
// from the reader's side.
void OutputPartitioner::PropagateDown(const Layer& layer) {
  // Copied because SetDistribution below, here and in the recursion, may move the stored ones.
  const model::TensorDistribution distribution = Distribution(layer);
  for (const Layer* consumer : layer.outputs()) {
    if (consumer->kind() == k::kTensorMovement) continue;
    KORVEX_CHECK(LayerIsIoOrPaddingKind(consumer->layer_proto()));
    model::TensorDistribution passed = distribution;
    if (consumer->kind() == k::kInternalPadding) {
      model::TensorDistribution packed = distribution;
      model::PackDistributionOffsets(packed);
      passed = model::PadDistribution(
          model::RegionBounds(distribution),
          model::DenseRegion(consumer->output_region()), packed);
    }
    SetDistribution(*consumer, passed);
    KORVEX_VLOG(4) << absl::StrFormat("    Output propagated down to %s: %s",
                                      consumer->name(),
                                      model::DistributionToString(passed));
    PropagateDown(*consumer);
  }
}

// A movement that ends in a duplicate need hold only one index of each duplicated dimension on a
// tile, as the copies are equal. Layers of other kinds pass through untouched. Narrowing a
// narrowed distribution changes nothing, so PropagateUp can compare a fresh request with a stored
// one.
model::TensorDistribution NarrowDuplicatedDimensions(
    const Layer& layer, const model::TensorDistribution& distribution) {
  KORVEX_CHECK(model::DistributionHasAtMostOnePiecePerTile(distribution));
  if (layer.kind() != k::kTensorMovement ||
      !MatchesReshapePermuteDuplicate(layer)) {
    return distribution;
  }
  KORVEX_CHECK(!layer.outputs().empty());
  const Layer& reader = *layer.outputs()[0];
  const std::optional<int32_t> index = MovementInputIndex(reader);
  KORVEX_CHECK(index.has_value() &&
               *index < static_cast<int32_t>(reader.inputs().size()));
  // Only the first reader is looked at, and only when this layer is its movement input; otherwise
  // the pieces keep their full size.
  if (reader.inputs()[*index]->name() != layer.name()) return distribution;

  const auto& steps = layer.layer_proto().tensor_movement().transforms();
  model::DuplicateTransformProto duplicate;
  if (!steps.empty() && steps.rbegin()->has_duplicate()) {
    duplicate = steps.rbegin()->duplicate();
  }
  // [0] z, [1] x, [2] y, [3] batch.
  const std::array<bool, 4> flags =
      model::DimensionFlagsOf(duplicate.dimensions());
  // For an add or subtract whose z is not duplicated, two x indices are kept per piece, whatever
  // the x flag says.
  const bool pair_of_x = reader.kind() == k::kVector &&
                         (reader.layer_proto().vector().op() ==
                              model::VectorLayerParameters::ADD ||
                          reader.layer_proto().vector().op() ==
                              model::VectorLayerParameters::SUBTRACT) &&
                         !flags[0];

  model::TensorDistribution narrowed(distribution.pieces.region());
  for (const model::TilePosition& tile : distribution.pieces.Positions()) {
    for (const model::Region& piece : distribution.pieces.At(tile)) {
      model::Region copy = piece;
      // Batch (3) is left out, so it keeps its full range even when flagged as duplicated.
      for (int dimension : {0, 1, 2}) {
        if (!flags[dimension]) continue;
        const int32_t first = model::RangeFirst(copy.range(dimension));
        copy.SetDimension(dimension, {first, first});
      }
      // Runs after the loop so that it overrides a narrowed x: 8..15 first becomes 8..8, then
      // 8..9.
      if (pair_of_x) {
        const int32_t first = model::RangeFirst(copy.x);
        copy.SetDimension(1, {first, first + 1});
      }
      narrowed.pieces.At(tile).push_back(copy);
    }
  }
  KORVEX_VLOG(10) << model::DistributionToString(narrowed);
  return narrowed;
}

// Replaces an output's distribution by the host-aligned one. Mode 1 keeps what is there, mode 2
// replaces without a cost check, and mode 0 replaces only if the buffers for the redistribution
// fit into half the narrow memory.
void OutputPartitioner::RelayoutOutput(const Layer& output, int32_t mode) {
  // An output that changes its input's shape can't share one distribution with the movement before
  // it.
  if (output.InputShape(0) != output.output_region()) return;
  const model::TensorDistribution aligned = model::BuildAlignedDistribution(
      output.output_region(), tile_region_, HostAlignment(*config_, output));
  KORVEX_VLOG(4) << absl::StrFormat("%s: output distribution for relayout: %s",
                                    output.name(),
                                    model::DistributionToString(aligned));
  switch (mode) {
    case 1:
      return;
    case 2:
      break;
    case 0: {
      KORVEX_CHECK(output.inputs().size() == 1);
      const Layer& movement = *output.inputs()[0];
      KORVEX_CHECK(movement.kind() == k::kTensorMovement &&
                   movement.inputs().size() == 1);
      // The cost is that of going straight from the movement's producer to the aligned layout, so
      // source is the producer's distribution and not the movement's.
      model::TensorDistribution source = Distribution(*movement.inputs()[0]);
      model::PackDistributionOffsets(source);
      model::TensorDistribution target = aligned;
      model::PackDistributionOffsets(target);
      const tiles::RedistributionMemoryRequirements needs =
          tiles::BuildRedistribution(movement, *config_view_,
                                     narrow_memory_bytes_, source, target);
      const auto largest = [](const model::TileGrid<int32_t>& grid) {
        int32_t most = 0;
        for (const int32_t value : grid.values()) most = std::max(most, value);
        return most;
      };
      // The three maxima may come from different tiles, so their sum is an upper bound for any one
      // tile. The sizes count elements, hence the factor.
      const int64_t peak =
          static_cast<int64_t>(largest(needs.first_buffer_sizes) +
                               largest(needs.second_buffer_sizes) +
                               largest(needs.scatter_buffer_sizes)) *
          ElementBytes(output);
      const int32_t limit =
          static_cast<int32_t>(static_cast<float>(narrow_memory_bytes_) * 0.5f);
      if (peak > limit) return;
      break;
    }
    default:
      Fatal("unknown output relayout mode");
  }
  // Both entries change together, so the movement delivers just the pieces the output holds.
  MutableDistribution(output) = aligned;
  if (output.inputs().size() == 1) {
    MutableDistribution(*output.inputs()[0]) = aligned;
  }
}

std::string CheckDistributionsEqual(const model::TensorDistribution& a,
                                    const model::TensorDistribution& b) {
  if (a == b) return "";
  return absl::StrFormat("Distributions differ: %s vs %s",
                         model::DistributionToString(a),
                         model::DistributionToString(b));
}

}  // namespace korvex
