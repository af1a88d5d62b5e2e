#ifndef KORVEX_BACKEND_TESTING_SMALL_MODELS_H_
#define KORVEX_BACKEND_TESTING_SMALL_MODELS_H_

// Layer models for back-end tests, which care about models only as
// distinct objects with a name.

#include <memory>
#include <string>

#include "model/build/model_builder.h"
#include "model/graph/layer_graph.h"
#include "model/testing/layer_protos.h"

namespace korvex::testing {

// INPUT -> OUTPUT, named `name`, of `batch` batches of 2 x 2 x `z`.
inline std::unique_ptr<LayerGraph> PassThroughModel(const std::string& name,
                                                    int batch = 1, int z = 4) {
  ModelBuilder builder;
  builder.mutable_model().set_name(name);
  model::LayerProto input = MakeInputLayer("in", 2, 2, z);
  FillRegion(input.mutable_input()->mutable_shape(), batch, 2, 2, z);
  FillRegion(input.mutable_input()->mutable_padded_shape(), batch, 2, 2, z);
  AddQuantization(input.mutable_output_type(), 0.5, 0);
  builder.AddLayer(input);
  model::LayerProto output = MakeLayer("out", layer_kind::kOutput, {"in"});
  FillRegion(output.mutable_output()->mutable_output_region(), batch, 2, 2, z);
  builder.AddLayer(output);
  return BuildLayerGraph(builder);
}

// A model a layer of which has no generator yet (its input is batched, of
// pixels of three bytes), so that its partitions stay on the CPU; the
// batch needs runtime version 11.
inline std::unique_ptr<LayerGraph> WaitingModel(const std::string& name) {
  return PassThroughModel(name, 2, 3);
}
constexpr int kBatchedRuntimeVersion = 11;

}  // namespace korvex::testing

#endif  // KORVEX_BACKEND_TESTING_SMALL_MODELS_H_
