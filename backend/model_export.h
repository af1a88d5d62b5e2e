#ifndef KORVEX_BACKEND_MODEL_EXPORT_H_
#define KORVEX_BACKEND_MODEL_EXPORT_H_

// A layer graph written back as a self-contained layer model: every layer
// that keeps parameters in the graph's parameter store points at constant
// tensors holding them. The compiled-model information carries it, and the
// front end hashes it to recognise a partition in its second pass.

#include <cstdint>
#include <vector>

#include "absl/functional/function_ref.h"
#include "absl/strings/string_view.h"
#include "model/graph/layer_graph.h"
#include "model/schema/layer_model.pb.h"

namespace korvex {

// A copy of the graph's model whose constant tensors are exactly the
// graph's stored arrays (weights first, then the per-channel value lists,
// each in layer order), with every layer's indexes set to them. Equal
// graphs give equal models. A broken expectation (a weights array on a
// kind without weights, a data type of 6 or more, a missing array or
// value list, a value list neither of one value nor of the output depth)
// is fatal.
model::ModelProto ExportModelWithConstants(const LayerGraph& graph);

// The same model with every constant tensor's data left empty, the bytes it
// would hold given to `data` instead, one call a constant in their order
// (views into the graph's store, valid while the graph is): what reads the
// export once, as a hash does, without a copy of the weights.
model::ModelProto ExportModelWithConstantDataApart(
    const LayerGraph& graph, absl::FunctionRef<void(absl::string_view)> data);

// The layer's 32-bit value list in the parameter store; fatal when the
// layer has none.
const std::vector<int32_t>& GetLayerInt32Values(const Layer& layer);

}  // namespace korvex

#endif  // KORVEX_BACKEND_MODEL_EXPORT_H_
