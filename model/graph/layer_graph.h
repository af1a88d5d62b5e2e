#ifndef KORVEX_MODEL_GRAPH_LAYER_GRAPH_H_
#define KORVEX_MODEL_GRAPH_LAYER_GRAPH_H_

// The in-memory form of one finalized layer model: one Layer per layer
// message, created by the layer factory, linked to its inputs and consumers
// by name, shaped and evaluated, all sharing one ParameterStore. A graph is
// built in one call and its layer set never changes afterwards; phases that
// change a model build a new graph on the same store.

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/string_view.h"
#include "model/build/model_builder.h"
#include "model/graph/parameter_store.h"
#include "model/layers/layer.h"
#include "model/schema/layer_model.pb.h"

namespace korvex {

class LayerGraph {
 public:
  LayerGraph(const model::ModelProto& model,
             std::shared_ptr<ParameterStore> store);
  LayerGraph(model::ModelProto&& model, std::shared_ptr<ParameterStore> store);
  LayerGraph(const LayerGraph&) = delete;
  LayerGraph& operator=(const LayerGraph&) = delete;
  ~LayerGraph();

  // Called by the layer factory. A null layer or a name already in the
  // graph is fatal.
  void AddLayer(std::unique_ptr<Layer> layer);
  // Links inputs, consumers and loop edges, regroups loops, then shapes and
  // evaluates every layer in layer order.
  void LinkLayers();
  // Layers with a parameter array that carry the same array key share the
  // parameters of the first of them.
  void LinkPairedLayers();
  // Binds the model's constant tensors into the store. Needs shapes, so it
  // runs on a linked graph.
  void LoadConstants();

  const model::ModelProto& model() const { return model_; }
  // The builder's stamps, copied when the graph was built.
  const std::set<int32_t>& stamps() const { return stamps_; }
  void set_stamps(const std::set<int32_t>& stamps) { stamps_ = stamps; }
  const std::shared_ptr<ParameterStore>& store() const { return store_; }
  // Model order, regrouped loop by loop when the model has loops.
  const std::vector<Layer*>& layers() const { return order_; }
  int32_t loop_layer_count() const { return loop_layer_count_; }
  void CountLoopLayer() { ++loop_layer_count_; }

  // Fatal when absent.
  Layer& LayerByName(const std::string& name) const;
  Layer& LayerByNameForBuilder(const std::string& name) const {
    return LayerByName(name);
  }
  // Null when absent.
  Layer* FindLayer(const std::string& name) const;

  std::vector<Layer*> LayersOfType(LayerType kind) const;
  std::vector<Layer*> InputLayers() const;
  std::vector<Layer*> OutputLayers() const;
  std::vector<Layer*> SourceLayers() const;

  int64_t TotalParameterBytes() const;
  int64_t SumLayerCounterA() const;
  int64_t SumLayerCounterB() const;

  void LogLayerDescriptions(int level) const;
  void LogLayers(int level) const;

  void LoadLayerArray(Layer& layer);
  void LoadLayerChannelValues(Layer& layer);

 private:
  void LinkInputs(Layer& layer, Layer* entrance);
  void LinkLoopEdges();

  model::ModelProto model_;
  std::set<int32_t> stamps_;
  std::vector<std::unique_ptr<Layer>> owned_;
  absl::flat_hash_map<std::string, Layer*> index_;
  std::vector<Layer*> order_;
  std::shared_ptr<ParameterStore> store_;
  int32_t loop_layer_count_ = 0;
};

// Builds a graph on a new, empty store.
std::unique_ptr<LayerGraph> BuildLayerGraph(ModelBuilder& builder);
// Builds a graph on an existing store, keeping every array stored so far.
std::unique_ptr<LayerGraph> BuildBackendLayerGraph(
    ModelBuilder& builder, std::shared_ptr<ParameterStore> store);
// The same, taking the builder's model instead of a copy of it: the builder
// is used up (see ModelBuilder::TakeFinalizedModel).
std::unique_ptr<LayerGraph> BuildBackendLayerGraphTakingModel(
    ModelBuilder& builder, std::shared_ptr<ParameterStore> store);

// At verbose `level`: the title, then each layer's text in layer order.
void LogLayerGraph(const LayerGraph& graph, absl::string_view title, int level);

// The fatal text of a layer placed before one of its inputs.
std::string DataDependencyMessage(const std::string& input,
                                  const std::string& layer);

}  // namespace korvex

#endif  // KORVEX_MODEL_GRAPH_LAYER_GRAPH_H_
