#ifndef KORVEX_TRANSFORM_MEMORY_FITTER_FITTER_REWRITES_H_
#define KORVEX_TRANSFORM_MEMORY_FITTER_FITTER_REWRITES_H_

// The graph rewrites and layer tests of the memory fitter that need no
// planner: spills with their fetches, the reshape split, the identities
// after element-wise layers and the reuse of input shards through spills.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/status/statusor.h"
#include "memory/memory_planner.h"
#include "model/graph/layer_graph.h"
#include "model/layers/layer.h"
#include "model/schema/tensor_schema.pb.h"

namespace korvex {

// Whether the layer sharder can split a layer of this kind. A movement
// qualifies when every transform is a permute.
bool IsShardableLayerKind(const model::LayerProto& layer);

// The records whose layer is named like none of `excluded` (layers of
// another graph).
std::vector<MemoryTotals> ExcludeOverflowsOfLayers(
    const std::vector<MemoryTotals>& overflows,
    const std::vector<const Layer*>& excluded);

// A SPILL "spill_<producer>_for_<consumers joined by _>" after the producer
// and, before each listed consumer, a FETCH
// "fetch_from_<spill>_for_<consumer>" that the consumer reads instead. A
// listed layer that does not read the producer is fatal.
std::unique_ptr<LayerGraph> InsertSpillAndFetches(
    const LayerGraph& graph, const Layer& producer,
    const std::vector<const Layer*>& consumers, model::SpillLocation location);

// The first POOLING record whose channels fill more than a row and whose
// output is one row or one column high or wide.
std::optional<MemoryTotals> FindBigPoolingOverflow(
    const std::vector<MemoryTotals>& overflows, int32_t row_bytes);

// z shard sizes: ceil(depth / count) rounded up to `row_bytes`, the last
// taking the rest.
std::vector<int32_t> ZShardSizes(int32_t depth, int32_t count,
                                 int32_t row_bytes);

// A RESHAPE that turns channels into space for a single 1 x 1 convolution
// with a smaller output.
bool CanSplitReshapeAlongZ(const Layer& layer);
// The convolution moved before the reshape, on z slices of its input.
// INVALID_ARGUMENT when CanSplitReshapeAlongZ does not hold.
absl::StatusOr<std::unique_ptr<LayerGraph>> SplitReshapeConvolutionAlongZ(
    const LayerGraph& graph, const Layer& reshape);

// An element-wise layer of its input's element size that feeds an
// interpolation or a windowed layer.
bool NeedsIdentityAfter(const Layer& layer);

// The duplicates (and the layers that only feed them) become FETCH layers
// of a SPILL "spill_<kept>" of the kept layer, under their own names.
std::unique_ptr<LayerGraph> InsertInputShardSpill(
    const LayerGraph& graph, const Layer& kept,
    const std::vector<const Layer*>& duplicates, model::SpillLocation location);

// Adds `layer` and, recursively, its producers while all of a layer's
// consumers are in the set already.
void AddExclusiveProducers(const Layer& layer,
                           absl::flat_hash_set<const Layer*>& set);

// y x (z x element bytes rounded up to the row width) of a layer's output.
// A row width that is not a power of two is fatal.
int32_t LayerOutputBytes(const Layer& layer, int32_t row_bytes);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_MEMORY_FITTER_FITTER_REWRITES_H_
