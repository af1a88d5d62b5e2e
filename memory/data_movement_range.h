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

// The positions {first, last}; none for an empty list or when no layer
// moves data.
std::optional<LayerRange> ProcessLayerList(const ChipConfig& config,
                                           const std::vector<Layer*>& layers);

// Widens `range` to the loops of its two ends (a loop layer outside the
// list counts as the list's length).
void ExtendRangeToLoops(const std::vector<Layer*>& layers, LayerRange& range);

}  // namespace korvex

#endif  // KORVEX_MEMORY_DATA_MOVEMENT_RANGE_H_
