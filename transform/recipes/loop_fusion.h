#ifndef KORVEX_TRANSFORM_RECIPES_LOOP_FUSION_H_
#define KORVEX_TRANSFORM_RECIPES_LOOP_FUSION_H_

#include <memory>

#include "model/graph/layer_graph.h"

namespace korvex {

// Merges the loop edges of every layer that carries loop information into
// one message on the first such layer, and removes the loop-carried
// identities (identities whose first forward loop link starts at
// themselves): their consumers read the identity's producer, through a new
// "identity" copy where the producer closes a backward link. The graph
// must have at least two layers with loop information and valid loops.
class LoopFusion {
 public:
  std::unique_ptr<LayerGraph> Run(const LayerGraph& graph) const;
};

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_RECIPES_LOOP_FUSION_H_
