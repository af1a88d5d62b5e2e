#ifndef KORVEX_TRANSFORM_RULES_INTERLEAVE_AND_BROADCAST_SLICES_H_
#define KORVEX_TRANSFORM_RULES_INTERLEAVE_AND_BROADCAST_SLICES_H_

// Slices pushed towards the producers of the data they select: through an
// INTERLEAVE, by slicing its inputs, and through a BROADCAST, by
// broadcasting to the smaller shape directly.

#include <memory>
#include <vector>

#include "absl/status/statusor.h"
#include "model/graph/layer_graph.h"

namespace korvex {

// For an INTERLEAVE along x or y whose consumers are slices of one
// dimension: the widest slice (the earlier on a tie) when it spans all the
// others; null otherwise.
const Layer* FindSpanningSliceOfInterleave(const Layer& interleave);
// The interleave produces just what the slice selected, from slices of its
// inputs; the slice disappears and the interleave's other slices select
// within its new output. An input the slice takes nothing from is left
// out; when it fed only the interleave it goes, with the producers that fed
// only it.
absl::StatusOr<std::unique_ptr<LayerGraph>> MoveSliceAboveInterleave(
    const LayerGraph& graph, const Layer& slice);

// The consumers of a BROADCAST that slice one of its broadcast dimensions.
std::vector<const Layer*> BroadcastDimensionSlices(const Layer& broadcast);
bool HasBroadcastDimensionSlices(const Layer& layer);
// Each such slice becomes a broadcast of the same input to its own shape;
// the broadcast itself goes when no other consumer is left.
absl::StatusOr<std::unique_ptr<LayerGraph>> RemoveSlicesAfterBroadcast(
    const LayerGraph& graph, const Layer& broadcast);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_RULES_INTERLEAVE_AND_BROADCAST_SLICES_H_
