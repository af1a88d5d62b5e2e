#ifndef KORVEX_TRANSFORM_REWRITES_REWRITE_SUPPORT_H_
#define KORVEX_TRANSFORM_REWRITES_REWRITE_SUPPORT_H_

// What the single-layer rewrites share. A rewrite looks at one layer of a
// graph and either declines (null) or returns a whole new graph in which the
// layer is replaced; it never changes the graph it is given. The new graph
// is built by walking the old one in model order: layers the rewrite does
// not touch are copied with their Regions, the replacement goes where the
// replaced layer stood, and consumers of a renamed layer read the new name.

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "model/build/layer_builder.h"
#include "model/graph/layer_graph.h"
#include "model/schema/layer_model.pb.h"
#include "model/shapes/typed_array.h"

namespace korvex {

// Adds a copy of the layer under its own name in which every input named
// `old_name` reads `new_name`.
void AddLayerWithInputRenamed(const Layer& layer, const std::string& old_name,
                              const std::string& new_name,
                              LayerBuilder& builder);

// A new graph of the layers in model order: `replace` adds the replacement
// where `replaced` stands and returns the name it bears; readers of the
// replaced layer then read that name; every other layer is copied with its
// Region.
std::unique_ptr<LayerGraph> RebuildReplacing(
    const LayerGraph& graph, const Layer& replaced,
    const std::function<std::string(LayerBuilder&)>& replace);

// The depth (z size, padding included) of a layer's output or input.
int32_t OutputDepth(const Layer& layer);
int32_t InputDepth(const Layer& layer, int input = 0);

// The 32-bit values stored for the layer (biases or per-channel values);
// empty when none are stored.
std::vector<int32_t> StoredValues(const Layer& layer);

// The element type of generated 0/1 selection weights for a data type, with
// the encodings of one and zero: types 0 and 1 as integers, 3 and 4 as
// bfloat16 and half 1.0. Other types are fatal.
struct SelectionEncoding {
  int32_t element_type;
  uint32_t one;
  uint32_t zero;
};
SelectionEncoding SelectionEncodingOf(int data_type);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_REWRITES_REWRITE_SUPPORT_H_
