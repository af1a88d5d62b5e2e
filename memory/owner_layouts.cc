// Where each piece lies in its tile's memory: packed layouts, adjusted
// against bank conflicts, then the owner's layout for every layer that
// lives in its owner's buffer; and the final consistency checks.

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "memory/output_partitioner.h"
#include "model/graph/movement_queries.h"
#include "model/layers/layer_kinds.h"
#include "model/layers/tensor_movement_layer.h"
#include "model/numeric/integer_helpers.h"
#include "model/shapes/index_range.h"
#include "model/shapes/padding_propagation.h"
#include "model/shapes/typed_array.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::ExactDivide;

int32_t ElementBytes(const Layer& layer) {
  return TypedArrayElementSize(layer.layer_proto().output_type().data_type());
}

// All four dimensions need a non-empty interval and a non-zero stride.
bool BoxIsValid(const model::StridedBox& box) {
  for (int i = 0; i < 4; ++i) {
    if (box.intervals[i].empty() || box.strides[i] == 0) return false;
  }
  return true;
}

// The one piece of a tile, when it holds any.
model::Region* OnlyPiece(model::TensorDistribution& d,
                         const model::TilePosition& tile) {
  std::vector<model::Region>& list = d.pieces.At(tile);
  if (list.empty()) return nullptr;
  KORVEX_CHECK(list.size() == 1);
  return &list[0];
}

// The piece's layout rebuilt over `region`, at the piece's offset.
void Relayout(model::Region& piece, const model::Region& region) {
  const int32_t offset = piece.box.offset;
  piece.box = model::MakeStridedBox(region);
  piece.box.offset = offset;
}

}  // namespace

std::string TilePositionToString(const model::TilePosition& position,
                                 const std::string& separator) {
  return absl::StrCat(position.first, separator, position.second);
}

// The order matters. Offsets are packed first because Relayout carries them over, the bank
// adjustments come next, and owners are searched and copied last, so that a layer takes over its
// owner's final layout. Adjusting a layer after the copy would make its box differ from the buffer
// it lives in.
void OutputPartitioner::ApplyOwnerLayouts() {
  for (const Layer* layer : layer_order_) {
    model::PackDistributionOffsets(MutableDistribution(*layer));
  }
  AvoidBankConflicts();
  const DistributionFunction lookup = [this](const Layer& layer) {
    return Distribution(layer);
  };
  layer_owners_ =
      FindLoopCarriedLayers(lookup, /*partition_method_b=*/true, layer_order_);
  for (const Layer* layer : layer_order_) {
    const auto it = layer_owners_.find(layer);
    // The owner search must return an entry for each layer; one that keeps its own buffer maps to
    // itself and is skipped below.
    KORVEX_CHECK(it != layer_owners_.end());
    const Layer* owner = it->second;
    if (owner == layer) continue;
    model::TensorDistribution& own = MutableDistribution(*layer);
    const model::TensorDistribution& owners = Distribution(*owner);
    for (const model::TilePosition& tile : own.pieces.Positions()) {
      std::vector<model::Region>& pieces = own.pieces.At(tile);
      if (pieces.empty()) continue;
      model::Region& held = pieces[0];
      const std::vector<model::Region>& owner_pieces = owners.pieces.At(tile);
      // Wherever the layer holds a piece, its owner must hold exactly one on the same tile.
      KORVEX_CHECK(owner_pieces.size() == 1);
      const model::Region& owned = owner_pieces[0];
      KORVEX_CHECK(BoxIsValid(owned.box));
      // The test is against the owner's box, padding included, not against the data the owner
      // holds. If the box spans z 0 to 31, a held piece of 0 to 15 fits, while 0 to 32 is fatal.
      if (!model::RegionContains(model::RegionFromBoxIntervals(owned.box),
                                 held)) {
        Fatal(absl::StrFormat(
            "Layer %s: position (%s), slice %s, Owner %s: slice %s, layout %s",
            layer->name(), TilePositionToString(tile, ","),
            model::RegionToString(held), owner->name(),
            model::RegionToString(owned),
            model::StridedBoxToString(owned.box)));
      }
      // Intervals, strides and offset are all taken over, so both layers address the same memory
      // in the same way.
      held.box = owned.box;
    }
  }
}

void OutputPartitioner::AvoidBankConflicts() {
  // Movements that replicate a z-split output: both sides keep z in whole
  // multiples of the producer's share.
  for (const Layer* movement : layer_order_) {
    if (movement->kind() != k::kTensorMovement) continue;
    KORVEX_CHECK(movement->inputs().size() == 1);
    const Layer& producer = *movement->inputs()[0];
    // The padding applies only to a plain chain: one producer, one movement, one reader that has
    // no other input and is not an output layer.
    if (producer.outputs().size() != 1 || movement->outputs().size() != 1) {
      continue;
    }
    const Layer& reader = *movement->outputs()[0];
    if (reader.kind() == k::kOutput || reader.inputs().size() != 1) continue;
    const model::TensorDistribution& produced = Distribution(producer);
    // Dimension 0 is z. The producer must be split along z and nothing else, and the movement's
    // result must be replicated.
    if (model::DistributedDimensions(produced) != std::set<int>{0} ||
        !model::DistributionIsReplicated(Distribution(*movement))) {
      continue;
    }
    const std::vector<model::Region>& first = produced.pieces.At(0, 0);
    KORVEX_CHECK(first.size() == 1);
    // The share is the z size on tile (0, 0). If z 58 is split as 24, 24 and 10, the last producer
    // box grows to 24 and the replicated box to 72, three whole shares.
    const int32_t share = static_cast<int32_t>(model::RangeSize(first[0].z));
    for (const Layer* side : {&producer, movement}) {
      model::TensorDistribution& d = MutableDistribution(*side);
      for (const model::TilePosition& tile : d.pieces.Positions()) {
        for (model::Region& piece : d.pieces.At(tile)) {
          // Starts from the box rather than the region, so padding already in the layout is kept.
          model::Region padded = model::RegionFromBoxIntervals(piece.box);
          model::RangePadToMultiple(&padded.z, share);
          Relayout(piece, padded);
        }
      }
    }
  }

  // Single rows whose row stride is not a whole number of memory rows.
  const TileArrayConfig& tiles = config_->tile_config();
  for (const Layer* layer : layer_order_) {
    // Elements in one memory row: 32-byte rows of 4-byte elements give 8.
    const int32_t row =
        ExactDivide(tiles.narrow_memory_row_bytes(), ElementBytes(*layer));
    model::TensorDistribution& d = MutableDistribution(*layer);
    for (const model::TilePosition& tile : d.pieces.Positions()) {
      // OnlyPiece fails on a tile with several pieces, so a box that grows at its fixed offset
      // cannot run into another piece of the same layer.
      model::Region* piece = OnlyPiece(d, tile);
      if (piece == nullptr) continue;
      const bool single_row = model::RangeSize(piece->batch) == 1 &&
                              model::RangeSize(piece->y) == 1 &&
                              model::RangeSize(piece->x) == 1;
      // Pieces with more than one batch, y or x position are left alone even when their stride is
      // uneven. With 8 elements to a row, a single row of 20 is padded to 24.
      if (piece->box.strides[2] % row == 0 || !single_row) continue;
      KORVEX_CHECK(BoxIsValid(piece->box));
      model::Region padded = model::RegionFromBoxIntervals(piece->box);
      model::RangePadToMultiple(&padded.z, row);
      Relayout(*piece, padded);
    }
  }

  // Everything below depends on this flag; the two adjustments above are made in either case.
  if (!config_->features().flag_46()) return;
  for (const Layer* layer : layer_order_) {
    const int32_t element = ElementBytes(*layer);
    // Both figures are in elements. With 32-byte rows, a granule of 16, a parallelism of 4 and
    // 4-byte elements, the period is 128 and the padding 32: a piece with z 256 gets a layout for
    // 288, and one with z 200 is not touched.
    const int32_t period = ExactDivide(
        tiles.narrow_allocation_granule() * tiles.narrow_memory_row_bytes(),
        element);
    const int32_t padding = ExactDivide(
        tiles.narrow_memory_row_bytes() * tiles.narrow_wide_parallelism(),
        element);
    model::TensorDistribution& d = MutableDistribution(*layer);
    for (const model::TilePosition& tile : d.pieces.Positions()) {
      model::Region* piece = OnlyPiece(d, tile);
      if (piece == nullptr || model::RangeSize(piece->z) % period != 0) {
        continue;
      }
      model::Region widened = *piece;
      widened.SetDimension(0, {model::RangeFirst(piece->z),
                               model::RangeLast(piece->z) + padding});
      Relayout(*piece, widened);
      KORVEX_VLOG(5) << absl::StrFormat(
          "%s's output layout adjusted to avoid bank conflict: %s -> %s",
          layer->name(), model::RegionToString(*piece),
          model::RegionToString(widened));
    }
  }
}

void OutputPartitioner::VerifyDistributions() const {
  for (const Layer* layer : layer_order_) {
    // An output layer is checked against the shape of its input, other layers against their own
    // output region.
    const model::Region& shape = layer->kind() == k::kOutput
                                     ? layer->InputShape(0)
                                     : layer->output_region();
    const model::DenseRegion dense(shape);
    const model::TensorDistribution& d = Distribution(*layer);
    KORVEX_VLOG(1) << absl::StrFormat("Layer %s: %s", layer->name(),
                                      model::DistributionToString(d));
    // These layers skip both checks, the bounds as well as the inputs.
    if ((layer->kind() == k::kVector &&
         MovementInputIndex(*layer).has_value()) ||
        (layer->kind() == k::kTensorMovement &&
         MatchesReshapePermuteDuplicate(*layer))) {
      continue;
    }
    // Taken together, the pieces must span exactly the layer's shape, neither short of it nor
    // beyond.
    if (!(model::RegionBounds(d) == dense)) {
      Fatal(absl::StrCat("Layer ", layer->name(),
                         ": distribution bounds differ from its shape"));
    }
    // The check below expects the input data on the same tile, which does not suit a movement
    // between tiles.
    if (layer->inputs().empty() || layer->kind() == k::kTensorMovement) {
      continue;
    }
    std::vector<model::Region> inputs;
    for (const model::Region& input : layer->InputShapes()) {
      inputs.push_back(model::DenseRegion(input));
    }
    for (const model::TilePosition& tile : d.pieces.Positions()) {
      const std::vector<model::Region>& pieces = d.pieces.At(tile);
      if (pieces.empty()) continue;
      KORVEX_CHECK(pieces.size() == 1);
      // Works back from the tile's output piece to the part of each input it needs. With a
      // three-row window, stride 1 and padding 1, output rows 4 to 7 need input rows 3 to 8, so a
      // tile holding only 4 to 7 fails.
      const std::vector<model::Region> needed = model::PaddingRegionsForInputs(
          layer->layer_proto(), inputs, dense, model::DenseRegion(pieces[0]));
      for (size_t i = 0; i < needed.size(); ++i) {
        // An invalid region means nothing is needed from that input here, so the tile may hold no
        // piece of it.
        if (!model::RegionIsValid(needed[i])) continue;
        const std::vector<model::Region>& held =
            Distribution(*layer->inputs()[i]).pieces.At(tile);
        KORVEX_CHECK(held.size() == 1 &&
                     model::RegionContains(held[0], needed[i]));
      }
    }
  }
}

}  // namespace korvex
