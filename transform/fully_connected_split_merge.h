#ifndef KORVEX_TRANSFORM_FULLY_CONNECTED_SPLIT_MERGE_H_
#define KORVEX_TRANSFORM_FULLY_CONNECTED_SPLIT_MERGE_H_

// The hardware fitter's own rewrites of FULLY_CONNECTED layers, both led
// by the work unit of the tile array: a layer cut completely into depth
// slices is split into one layer per slice when that uses the unit at
// least as well, and sibling layers reading one input are merged into one
// wider layer followed by depth slices that keep their names.

#include <cstdint>
#include <memory>
#include <string>

#include "model/graph/layer_graph.h"

namespace korvex {

// A SLICE along depth (z).
bool IsDepthSlice(const Layer& layer);

// For a SLICE: the number of consumers of its producer when they are all
// depth (z) slices that together cover the producer exactly and do not
// all overlap; 0 otherwise.
int CountDepthSlices(const Layer& slice);

// Whether computing the slices of a FULLY_CONNECTED producer apart uses
// the work unit at least as well as computing them together.
bool ShouldSplitFullyConnectedAtSlices(const Layer& slice, int32_t unit);
// The same for a VECTOR producer whose inputs are FULLY_CONNECTED, INPUT or
// DYNAMIC_SLICE layers.
bool ShouldSplitVectorAtSlices(const Layer& slice, int32_t unit);

// The producer replaced by one layer per slice ("split<i>"); the slices
// disappear and their consumers read the parts. Null (no rewrite) when the
// slices are not equal parts, or a layer reads more than one of them.
std::unique_ptr<LayerGraph> SplitFullyConnectedAtSlices(const LayerGraph& graph,
                                                        const Layer& slice);
// The VECTOR producer's FULLY_CONNECTED input split as above, the slices
// moved onto its other input, and the VECTOR repeated per part. Null also
// when the VECTOR lacks one of those two inputs.
std::unique_ptr<LayerGraph> SplitVectorAtSlices(const LayerGraph& graph,
                                                const Layer& slice);

// Whether the FULLY_CONNECTED consumers of a layer can become one layer of
// at most `limit` outputs.
bool CanMergeFullyConnectedConsumers(const Layer& layer, int32_t limit);
// The consumers as one layer named from all their names, followed by a
// depth slice (with a ".cast" rescaling first where the output type
// differs from the merged one) under each consumer's name.
std::unique_ptr<LayerGraph> MergeFullyConnectedConsumers(
    const LayerGraph& graph, const Layer& layer);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_FULLY_CONNECTED_SPLIT_MERGE_H_
