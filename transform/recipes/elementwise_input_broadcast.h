#ifndef KORVEX_TRANSFORM_RECIPES_ELEMENTWISE_INPUT_BROADCAST_H_
#define KORVEX_TRANSFORM_RECIPES_ELEMENTWISE_INPUT_BROADCAST_H_

#include <memory>

#include "model/graph/layer_graph.h"

namespace korvex {

// Makes every input of a VECTOR layer arrive in the layer's own output
// shape: a smaller batch is repeated by a y concatenation and a reshape
// ("batch_broadcast_concat_y", "batch_broadcast_reshape_y_to_batch"), and
// y, x and z extents that differ are filled by a BROADCAST
// ("broadcast_for_<vector>"). A batch that does not divide the layer's is
// fatal, as is a layer of another kind.
std::unique_ptr<LayerGraph> BroadcastElementwiseInputs(const LayerGraph& graph,
                                                       const Layer& vector);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_RECIPES_ELEMENTWISE_INPUT_BROADCAST_H_
