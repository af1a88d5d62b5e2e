/*
 * Walks an ordered layer list once, tests each layer's kind against the tile options, and records
 * the first and last positions that pass. The pair is then widened through the loop analysis, so
 * its positions are valid only for the list it was computed from. The test for sources that slice
 * their activations stands apart and takes no part in that walk.
 */
#include "memory/data_movement_range.h"

#include <algorithm>

#include "model/build/layer_loops.h"
#include "model/graph/source_buffer_queries.h"
#include "model/graph/vector_like_queries.h"

namespace korvex {
namespace {

namespace k = layer_kind;

// Gives layers.size() when the layer is not in the list, because std::find then returns the end
// iterator.
int32_t PositionIn(const std::vector<Layer*>& layers, const Layer* layer) {
  return static_cast<int32_t>(std::find(layers.begin(), layers.end(), layer) -
                              layers.begin());
}

}  // namespace

bool MovesData(const Layer& layer, const TileArrayConfig& tiles) {
  const LayerType kind = layer.kind();
  // Decided before IsDataMovementOnly is asked, so for these two kinds the narrow-to-narrow option
  // alone settles the answer.
  if (kind == k::kTensorMovement || kind == k::kInternalPadding) {
    return !tiles.narrow_to_narrow_variant();
  }
  if (IsDataMovementOnly(layer)) return true;
  switch (kind) {
    case k::kVector:
      return layer.layer_proto().vector().op() == 2 &&
             !tiles.tensor_op_narrow_operand();
    case k::kDynamicSlice:
    case k::kIndexedSlice:
    case k::kBroadcast:
      return true;
    case k::kRescaling:
      return !tiles.tensor_op_option_112();
    default:
      return false;
  }
}

bool SlicesSourceActivations(const Layer& layer, const ChipConfig& config) {
  return !config.interconnect().mesh_enabled() && IsSpatialSource(layer) &&
         !SourceZBytesUnaligned(layer, config);
}

std::optional<LayerRange> ProcessLayerList(const ChipConfig& config,
                                           const std::vector<Layer*>& layers) {
  std::optional<LayerRange> range;
  for (size_t i = 0; i < layers.size(); ++i) {
    if (!MovesData(*layers[i], config.tile_config())) continue;
    const int32_t position = static_cast<int32_t>(i);
    // The first match sets both ends and later ones move only the second: matches at 2, 5 and 7
    // give {2, 2}, {2, 5}, then {2, 7}.
    if (!range.has_value()) range = LayerRange{position, position};
    range->second = position;
  }
  if (range.has_value()) ExtendRangeToLoops(layers, *range);
  return range;
}

void ExtendRangeToLoops(const std::vector<Layer*>& layers, LayerRange& range) {
  const LayerLoops loops(layers);
  // Both positions must be valid indexes into the list. A single match at 5 inside a loop at 3 to
  // 7 is both ends at once and becomes {3, 7}.
  const Layer* first = layers[range.first];
  const Layer* last = layers[range.second];
  if (loops.InLoop(first)) {
    range.first = PositionIn(layers, loops.LoopOf(first).layers.front());
  }
  if (loops.InLoop(last)) {
    range.second = PositionIn(layers, loops.LoopOf(last).layers.back());
  }
}

}  // namespace korvex
