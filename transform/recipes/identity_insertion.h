#ifndef KORVEX_TRANSFORM_RECIPES_IDENTITY_INSERTION_H_
#define KORVEX_TRANSFORM_RECIPES_IDENTITY_INSERTION_H_

// Rewrites that put an IDENTITY into a data path without changing what is
// computed, so that later phases see a copy of a tensor as a layer of its
// own.

#include <memory>
#include <utility>
#include <vector>

#include "model/graph/layer_graph.h"

namespace korvex {

// An IDENTITY named "<producer>.identity_for_<consumer>" reading `producer`,
// placed right before `consumer`, which reads it wherever it read the
// producer. Other consumers of the producer are untouched.
std::unique_ptr<LayerGraph> InsertIdentityBetween(const LayerGraph& graph,
                                                  const Layer& producer,
                                                  const Layer& consumer);

// InsertIdentityBetween for every (producer, consumer) pair in one rebuild;
// a consumer listed twice is fatal.
std::unique_ptr<LayerGraph> InsertIdentitiesBetween(
    const LayerGraph& graph,
    const std::vector<std::pair<const Layer*, const Layer*>>& pairs);

// Each listed layer becomes "<name>.before_identity", followed by an
// IDENTITY that takes over its name, so its consumers read the copy.
std::unique_ptr<LayerGraph> InsertIdentitiesAfter(
    const LayerGraph& graph, const std::vector<const Layer*>& layers);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_RECIPES_IDENTITY_INSERTION_H_
