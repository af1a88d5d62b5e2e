#ifndef KORVEX_MODEL_BUILD_TRANSFORMATION_PASS_H_
#define KORVEX_MODEL_BUILD_TRANSFORMATION_PASS_H_

// The base of every model transformation phase. A phase is constructed
// from the current graph, edits a working copy of its layer model by layer
// name, and ends by building a new graph on the same ParameterStore. The
// base keeps the working copy (order, index of layer messages and a graph
// over the names) in step, records parameter keys and regions for layers,
// makes unique names, and checks and rebuilds in Finalize.

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/node_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "config/tile_array_config.pb.h"
#include "model/build/model_builder.h"
#include "model/graph/generic_graph.h"
#include "model/graph/layer_graph.h"
#include "model/graph/parameter_store.h"
#include "model/schema/layer_model.pb.h"
#include "model/shapes/region.h"
#include "model/shapes/typed_array.h"

namespace korvex {

// The keys under which a layer's parameter array and value list are stored.
struct ParameterKeys {
  std::string name;
  std::string array_key;
  std::string value_list_key;
};

// The working model: layer names in order, a copy of each layer's message
// and a graph with an edge from each input name to its layer.
class LayerProtoGraph {
 public:
  virtual ~LayerProtoGraph() = default;

 protected:
  std::vector<std::string> order_;
  absl::flat_hash_map<std::string, std::unique_ptr<model::LayerProto>> index_;
  GenericGraph<std::string> graph_;
};

class TransformationPass : public LayerProtoGraph {
 public:
  explicit TransformationPass(const LayerGraph& graph);
  TransformationPass(const TransformationPass&) = delete;
  TransformationPass& operator=(const TransformationPass&) = delete;
  ~TransformationPass() override = default;

  // The phase's work; the base does nothing.
  virtual absl::Status Run() { return absl::OkStatus(); }
  // Checks the working model and builds the next graph on the store, which
  // the pass then no longer holds. Runs at most once.
  virtual std::unique_ptr<LayerGraph> Finalize();

  // ---- Unique names: name, name.0, name.0.0, ...
  std::string MakeUniqueName(absl::string_view name) const;
  std::string MakeUniqueNameJoined(absl::string_view prefix,
                                   absl::string_view suffix) const;
  std::string MakeUniqueNameFromParts(
      const std::vector<std::string>& parts) const;

  // ---- Parameter records.
  void StoreParameters(const model::LayerProto& layer, TypedArray array);
  void StoreParametersWithBitmap(const model::LayerProto& layer,
                                 TypedArray array, int32_t block,
                                 int32_t min_length);
  void StoreAuxiliaryArray(const model::LayerProto& layer,
                           std::vector<int32_t> values);
  const std::string& ParameterKeyOf(const std::string& name) const;
  const std::string& ValueListKeyOf(const std::string& name) const;
  bool HasParameterKey(const std::string& name) const;
  const TypedArray& ParameterArrayOf(const model::LayerProto& layer) const;

  // ---- Regions.
  const model::Region& RegionOf(const std::string& name) const;
  bool HasRegion(const std::string& name) const;
  void SetRegion(const std::string& name, const model::Region& region);
  void EraseRegion(const std::string& name);
  // Forgets every recorded region, so that OutputRegion infers afresh.
  void ClearRegions() { regions_.clear(); }
  std::vector<model::Region> InputRegions(const std::string& name) const;
  // The recorded region, else one inferred (with its producers') and
  // recorded.
  const model::Region& OutputRegion(const std::string& name);

  // ---- Queries.
  const model::TensorTypeProto& OutputTypeOf(const std::string& name) const;
  const model::LayerProto& LayerProtoOf(const std::string& name) const;
  // The working message, to be edited in place; fatal when absent. Edits
  // of the input names must go through the editing operations below.
  model::LayerProto& MutableLayerProtoOf(const std::string& name);
  const std::vector<std::string>& order() const { return order_; }
  const GenericGraph<std::string>& name_graph() const { return graph_; }
  const ModelBuilder& model_builder() const { return model_; }
  // The stamps Finalize hands on, the graph's to begin with.
  std::set<int32_t>& mutable_stamps() { return model_.mutable_stamps(); }
  const std::shared_ptr<ParameterStore>& store() const { return store_; }

  // ---- Editing the working model.
  void InsertLayerAfter(const model::LayerProto& layer,
                        const std::string& anchor);
  void InsertLayerBefore(const model::LayerProto& layer,
                         const std::string& anchor);
  void InsertLayerWithParameters(const model::LayerProto& layer,
                                 TypedArray array, std::vector<int32_t> values,
                                 const model::LayerProto& anchor);
  void InsertLayerSharingParameters(const model::LayerProto& layer,
                                    const std::string& anchor);
  // Removes the layer from graph, order and index; its parameter record and
  // region stay.
  void DetachLayer(const std::string& name);
  // DetachLayer, then drops the parameter record.
  void RemoveLayer(const std::string& name);
  void RedirectConsumers(const std::string& old_name,
                         const std::string& new_name,
                         const std::vector<std::string>& consumers,
                         bool first_only);
  // Input `index` of `consumer` reads `new_name` instead.
  void RedirectInput(const std::string& consumer, int index,
                     const std::string& new_name);
  void ReplaceLayer(const std::string& old_name,
                    const model::LayerProto& replacement);
  std::string FirstInModelOrder(const std::vector<std::string>& names) const;

  // ---- Channel alignment of a layer's output (in channels; 1: none).
  uint32_t ChannelAlignmentOf(const std::string& name,
                              const TileArrayConfig& config) const;
  // The ARGUMENT_COPY layer that reads, in `entrance`'s block, the argument
  // that `jump` passes `producer` as; empty when there is none.
  std::string ArgumentCopyOf(const model::LayerProto& producer,
                             const model::LayerProto& jump,
                             const model::LayerProto& entrance) const;

 protected:
  const model::LayerProto* FindLayerProto(const std::string& name) const;
  ParameterKeys& KeysFor(const std::string& name);

 private:
  void InsertLayerAt(const model::LayerProto& layer, const std::string& anchor,
                     bool after);
  const model::Region& InferAndRecord(const std::string& name,
                                      const model::LayerProto& layer);

  ModelBuilder model_;
  std::shared_ptr<ParameterStore> store_;
  absl::flat_hash_map<std::string, ParameterKeys> keys_;
  // Nodes stay put, so the references OutputRegion and RegionOf hand out
  // live until their entry is erased; no result depends on the order.
  absl::node_hash_map<std::string, model::Region> regions_;
};

// Hands the input regions of a JUMP_OP or BRANCH_OP to the argument names of
// the blocks it enters; other kinds record nothing.
void CopyJumpTargetRegions(
    const model::LayerProto& layer,
    const std::function<const model::LayerProto&(const std::string&)>& lookup,
    const std::vector<model::Region>& inputs,
    std::map<std::string, model::Region>& regions);

// Runs a phase: Run, then Finalize when Run succeeded.
absl::StatusOr<std::unique_ptr<LayerGraph>> RunTransformationPass(
    TransformationPass& pass);

}  // namespace korvex

#endif  // KORVEX_MODEL_BUILD_TRANSFORMATION_PASS_H_
