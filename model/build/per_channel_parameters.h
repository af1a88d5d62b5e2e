#ifndef KORVEX_MODEL_BUILD_PER_CHANNEL_PARAMETERS_H_
#define KORVEX_MODEL_BUILD_PER_CHANNEL_PARAMETERS_H_

// Splitting and joining the per-output-channel parameter data of layers
// with weights when a phase splits a layer into z shards or merges shards
// back: weight arrays, value lists and per-channel quantization entries.
// Nothing here stores anything; callers hand the results on.

#include <cstdint>
#include <vector>

#include "model/layers/layer.h"
#include "model/schema/layer_model.pb.h"
#include "model/shapes/typed_array.h"

namespace korvex {

// The layer's value list; fatal without a store or a list.
const std::vector<int32_t>& LayerInt32Values(const Layer& layer);
// The layer's stored weight array; fatal without a store, for SFC layers
// or when none is stored.
const TypedArray& LayerParameterArray(const Layer& layer);

// `count` entries of the layer's value list from `start` on.
std::vector<int32_t> SliceLayerValueList(const Layer& layer, int32_t start,
                                         int32_t count);
// The target's parameter type gets copies of the layer's per-channel
// entries start .. end - 1 in place of its own.
void CopyZShardParameters(const Layer& layer, int32_t start, int32_t end,
                          model::LayerProto* target);
std::vector<int32_t> ConcatLayerValueLists(
    const std::vector<const Layer*>& layers);
void ConcatParameterQuantization(const std::vector<const Layer*>& layers,
                                 model::LayerProto* target);
// One weight array {sum of output channels, kernel y, kernel x, input
// channels} holding the layers' rows in list order.
TypedArray MergeZShardWeights(const std::vector<const Layer*>& layers);

}  // namespace korvex

#endif  // KORVEX_MODEL_BUILD_PER_CHANNEL_PARAMETERS_H_
