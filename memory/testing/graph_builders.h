#ifndef KORVEX_MEMORY_TESTING_GRAPH_BUILDERS_H_
#define KORVEX_MEMORY_TESTING_GRAPH_BUILDERS_H_

// Small layer graphs for the structural analyses, built from messages of
// any kind with every input given by name.

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "model/graph/layer_graph.h"
#include "model/testing/graph_of.h"
#include "model/testing/layer_protos.h"

namespace korvex::testing {

// A layer of `kind` with the given inputs, named `name`.
inline model::LayerProto L(const std::string& name, LayerType kind,
                           const std::vector<std::string>& inputs = {}) {
  if (kind == layer_kind::kInput) return MakeInputLayer(name, 4, 4, 8);
  model::LayerProto layer = MakeLayer(name, kind, inputs);
  if (kind == layer_kind::kRescaling) {
    layer.mutable_rescaling()->mutable_activation_function()->mutable_none();
  }
  if (kind == layer_kind::kConstant) {
    AddQuantization(layer.mutable_parameter_type(), 1.0, 0);
    model::ConstantLayerParameters* constant = layer.mutable_constant();
    constant->set_batch_dim(1);
    constant->set_y_dim(4);
    constant->set_x_dim(4);
    constant->set_z_dim(8);
    constant->set_inferred_z_dim(8);
  }
  return layer;
}

// `count` random layers l0, l1, ... in order: l0 and about one in five of
// the rest inputs, the others a pooling of an earlier layer or, one time in
// `two_inputs_one_in`, a vector layer of two.
inline std::vector<model::LayerProto> RandomLayerList(std::mt19937& random,
                                                      int count,
                                                      int two_inputs_one_in) {
  std::vector<model::LayerProto> layers;
  for (int i = 0; i < count; ++i) {
    const std::string name = "l" + std::to_string(i);
    if (i == 0 || random() % 5 == 0) {
      layers.push_back(L(name, layer_kind::kInput));
      continue;
    }
    std::vector<std::string> inputs = {"l" + std::to_string(random() % i)};
    if (random() % two_inputs_one_in == 0) {
      inputs.push_back("l" + std::to_string(random() % i));
    }
    layers.push_back(
        L(name, inputs.size() == 1 ? layer_kind::kPooling : layer_kind::kVector,
          inputs));
  }
  return layers;
}

}  // namespace korvex::testing

#endif  // KORVEX_MEMORY_TESTING_GRAPH_BUILDERS_H_
