#ifndef KORVEX_TRANSFORM_EQUIVALENT_LAYER_MERGING_H_
#define KORVEX_TRANSFORM_EQUIVALENT_LAYER_MERGING_H_

// Layers that compute the same thing merge into one: duplicate slices of
// one producer and duplicate concatenations of the same inputs.

#include <memory>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "model/graph/layer_graph.h"

namespace korvex {

struct DuplicateSlices {
  const Layer* kept = nullptr;
  std::vector<const Layer*> duplicates;
};

// Among `layer`'s consumers, the first SLICE that has later SLICE consumers
// with the same first input, dimension, begin and size, with those
// duplicates in consumer order; empty when there is none.
DuplicateSlices FindDuplicateSlices(const Layer& layer);

// The other consumers of `concatenation`'s first input that concatenate
// exactly its inputs, in the same order, along its dimension.
std::vector<const Layer*> FindDuplicateConcatenations(
    const Layer& concatenation);

// Adds to `removed` every producer of `layer`, recursively, all of whose
// consumers are already in `removed`.
void CollectDeadProducers(const Layer& layer,
                          absl::flat_hash_set<const Layer*>& removed);

// A new graph without the duplicates and the producers only they read;
// their consumers read `kept` instead.
std::unique_ptr<LayerGraph> MergeEquivalentLayers(
    const LayerGraph& graph, const Layer& kept,
    const std::vector<const Layer*>& duplicates);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_EQUIVALENT_LAYER_MERGING_H_
