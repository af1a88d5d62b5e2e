#ifndef KORVEX_MODEL_BUILD_LAYER_BUILDER_H_
#define KORVEX_MODEL_BUILD_LAYER_BUILDER_H_

// Rebuilds a layer graph in one sweep: a rewrite walks the input graph's
// layers in order and, for each, copies it or adds new layers in its place;
// Build then makes the new graph on the same store, carrying over each
// copied layer's parameter keys and output region.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/string_view.h"
#include "model/build/model_builder.h"
#include "model/build/transformation_pass.h"
#include "model/graph/layer_graph.h"

namespace korvex {

class LayerBuilder {
 public:
  // A null input graph is fatal. The graph must outlive Build.
  LayerBuilder(const LayerGraph* input, absl::string_view name);
  LayerBuilder(const LayerBuilder&) = delete;
  LayerBuilder& operator=(const LayerBuilder&) = delete;

  // Appends a layer made from no source (it has no parameter keys), logged
  // at verbose level 7.
  void AddNewLayer(const model::LayerProto& layer);
  // Appends a copy of `layer`; the source's parameter keys go with it.
  void AddLayer(const Layer& source, const model::LayerProto& layer);
  // AddLayer, then the source's current output region goes with it too.
  void AddLayerCopy(const Layer& source, const model::LayerProto& layer);
  void AddAllLayers();
  void AddLayerRenamedOnly(const Layer& source, absl::string_view name);
  void AddLayerRenamed(const Layer& source, absl::string_view name,
                       const std::vector<std::string>& inputs);
  void AddLayerWithMappedInputs(
      const Layer& source, absl::string_view name,
      const absl::flat_hash_map<std::string, std::string>& renames);
  void AddLayerWithOutputType(const Layer& source,
                              const model::TensorTypeProto& type,
                              const std::vector<std::string>& inputs);
  // CONVOLUTION, DEPTHWISE_CONVOLUTION or POOLING only.
  void AddLayerWithCustomPadding(const Layer& source,
                                 const model::Padding2dProto& padding,
                                 absl::string_view name,
                                 const std::vector<std::string>& inputs);
  void AddLayerWithActivation(const Layer& source, absl::string_view name,
                              int activation_kind,
                              const model::TensorTypeProto& type);
  void AddLayerWithLoopInfo(const Layer& source,
                            const std::vector<std::string>& inputs,
                            const std::string& old_name,
                            const std::string& new_name);
  void AddLayerProtoWithArrays(const Layer& source,
                               const model::LayerProto& layer,
                               std::vector<int32_t> values);
  void AddLayerWithParameters(const model::LayerProto& layer, TypedArray array,
                              std::vector<int32_t> values);
  void AddSfcLayer(const model::LayerProto& layer,
                   std::unique_ptr<RowBitmap> bitmap,
                   std::vector<int32_t> values);

  // The first layer added under `name`, or null.
  const model::LayerProto* FindAddedLayer(absl::string_view name);

  // A name counts as taken once a layer of that name has been added.
  std::string MakeUniqueName(absl::string_view name);
  std::string MakeUniqueNameJoined(absl::string_view prefix,
                                   absl::string_view suffix);
  std::string MakeUniqueNameFromParts(const std::vector<std::string>& parts);

  // Builds the new graph; the builder no longer holds the store afterwards.
  std::unique_ptr<LayerGraph> Build();

 private:
  // Appends to the model and keeps the index of added names, once built.
  void Append(const model::LayerProto& layer);

  const LayerGraph* input_;
  ModelBuilder model_;
  // The first added layer of each name, keyed by its own name: built at the
  // first search, so that rewrites that add many layers and search for
  // them do not scan the model each time, and those that never search pay
  // nothing. The added layers are not edited after.
  absl::flat_hash_map<absl::string_view, const model::LayerProto*> added_;
  bool added_indexed_ = false;
  absl::flat_hash_map<std::string, ParameterKeys> keys_;
  std::shared_ptr<ParameterStore> store_;
  absl::flat_hash_map<std::string, model::Region> regions_;
};

// A copy of the layer's message under a new name, reading `inputs`, without
// loop information.
model::LayerProto CopyLayerProtoRenamed(const Layer& layer,
                                        absl::string_view name,
                                        const std::vector<std::string>& inputs);

// A new graph without the listed single-input layers: their consumers read
// their (first non-listed) producers instead.
std::unique_ptr<LayerGraph> BypassSingleInputLayers(
    const LayerGraph& graph, const std::vector<const Layer*>& layers);

}  // namespace korvex

#endif  // KORVEX_MODEL_BUILD_LAYER_BUILDER_H_
