#ifndef KORVEX_MEMORY_DATA_MOVEMENT_RANGE_H_
#define KORVEX_MEMORY_DATA_MOVEMENT_RANGE_H_

// The stretch of an ordered layer list that needs the memory set aside for
// layers that move or rearrange data: from the first to the last such
// layer, widened so that a loop containing either end lies wholly inside.

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "config/chip_config.pb.h"
#include "model/layers/layer.h"

namespace korvex {

using LayerRange = std::pair<int32_t, int32_t>;

// True when the layer moves or rearranges data on these tiles (the layers
// the range is made of).
bool MovesData(const Layer& layer, const TileArrayConfig& tiles);

// A source layer whose tiles cut their windows out of the input stream
// with the activation slicing: a spatial source whose z bytes fill whole
// narrow-memory rows, on chips that feed inputs over the ring. The slicing
// reads the one-hot table; such a source has a table of its own, outside
// the range below.
bool SlicesSourceActivations(const Layer& layer, const ChipConfig& config);

// The positions {first, last}; none for an empty list or when no layer
// moves data.
std::optional<LayerRange> ProcessLayerList(const ChipConfig& config,
                                           const std::vector<Layer*>& layers);

// Widens `range` to the loops of its two ends (a loop layer outside the
// list counts as the list's length).
void ExtendRangeToLoops(const std::vector<Layer*>& layers, LayerRange& range);

}  // namespace korvex

#endif  // KORVEX_MEMORY_DATA_MOVEMENT_RANGE_H_
