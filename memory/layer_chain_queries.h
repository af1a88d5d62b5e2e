#ifndef KORVEX_MEMORY_LAYER_CHAIN_QUERIES_H_
#define KORVEX_MEMORY_LAYER_CHAIN_QUERIES_H_

// Graph queries for the passes that collect chains of layers whose element
// size they may change.

#include <cstdint>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "model/layers/layer.h"
#include "model/layers/layer_data_types.h"

namespace korvex {

// The element bytes of `layer`'s inputs (in order, repeats counted) that
// `map` does not map to `layer`. An input missing from the map is fatal.
int32_t SumInputBytesNotMappedTo(
    const absl::flat_hash_map<const Layer*, const Layer*>& map,
    const Layer& layer);

// Appends `from` and its single-input chain up to `to` to `list`, skipping
// layers already listed; true when something was appended. A layer with
// other than one input before `to` is fatal.
bool AppendInputChain(Layer* from, const Layer* to, std::vector<Layer*>& list);

// Whether a RESCALING layer lies on one branch of a fork-join diamond of
// single-consumer RESCALING chains, every layer of which is in `list`.
bool IsRescalingDiamondMember(const Layer& layer,
                              const std::vector<Layer*>& list);

}  // namespace korvex

#endif  // KORVEX_MEMORY_LAYER_CHAIN_QUERIES_H_
