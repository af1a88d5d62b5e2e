#ifndef KORVEX_FRONTEND_REFUSED_LAYERS_H_
#define KORVEX_FRONTEND_REFUSED_LAYERS_H_

// The operators behind a layer the back end refused. The translation names
// a node's layers after its output tensor ("t_5", "t_5/reshape",
// "t_5/paddingY.identity_conv"; the transformer's rewrites add suffixes
// after "." or "/"), and a partition's input layers after the tensor they
// read, so the refused layer's name leads back to the node that produces
// its tensor, or to the selected nodes that read it.
//
// The MLIR road names layers after their operations' locations: tensor
// names with "." and "#" replaced, those of operations it fused joined by
// ";" ("flat;folded"), and a constant it folded, which has no location,
// after its operation ("vtl_const"); such a layer leads to the layers that
// read it.

#include <string>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/string_view.h"
#include "model/graph/layer_graph.h"
#include "tflite/subgraph.h"

namespace korvex::frontend {

// The nodes among `selected` (node indices) to keep on the CPU for a
// refusal of `layer`: the one whose output the name leads to, else those
// that read that tensor, else, through `graph` (the refused partition's,
// when known), those of the layers that read a layer whose name leads
// nowhere, else all of `selected`.
absl::flat_hash_set<int> NodesOfRefusedLayer(const tflite::Subgraph& subgraph,
                                             const std::vector<int>& selected,
                                             absl::string_view layer,
                                             const LayerGraph* graph = nullptr);

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_REFUSED_LAYERS_H_
