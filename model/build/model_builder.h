#ifndef KORVEX_MODEL_BUILD_MODEL_BUILDER_H_
#define KORVEX_MODEL_BUILD_MODEL_BUILDER_H_

// Assembles a layer model one layer at a time and finalizes it: indexes the
// layers, names every output type, maps block arguments to the layers that
// feed them, lets data-moving layers inherit their producer's quantization,
// checks that their inputs agree, and derives the output names when none
// were given. Every layer graph is built from a finalized builder.

#include <cstdint>
#include <set>
#include <string>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/strings/string_view.h"
#include "model/schema/layer_model.pb.h"

namespace korvex {

class ModelBuilder {
 public:
  ModelBuilder() = default;
  ModelBuilder(const ModelBuilder&) = delete;
  ModelBuilder& operator=(const ModelBuilder&) = delete;
  virtual ~ModelBuilder() = default;

  // The model's name, input and output names are the owner's to fill.
  model::ModelProto& mutable_model() {
    CheckNotTaken();
    return model_;
  }
  const model::ModelProto& model() const {
    CheckNotTaken();
    return model_;
  }
  bool finalized() const { return finalized_; }

  // Appends a copy and returns it; the caller may edit it until
  // finalization. Fatal once finalized.
  model::LayerProto* AddLayer(const model::LayerProto& layer);
  model::LayerProto* AddLayer(model::LayerProto&& layer);
  void AddInputName(absl::string_view name);
  void AddOutputName(absl::string_view name);

  // The first layer of that name in model order, or null.
  model::LayerProto* FindLayer(absl::string_view name);

  // Finalizes once; later calls return the same model at once.
  model::ModelProto& Finalize();
  // Finalizes and hands the model over instead of copying it: the builder
  // is then used up, and any later use of its model is fatal.
  model::ModelProto TakeFinalizedModel();

  // Marks that phases put on a model; a graph built from the builder takes
  // a copy. They live beside the model, not in it.
  const std::set<int32_t>& stamps() const { return stamps_; }
  std::set<int32_t>& mutable_stamps() { return stamps_; }

 protected:
  // Called first by Finalize.
  virtual void BeforeFinalize() {}

 private:
  void CheckNotTaken() const;
  void IndexLayers();
  void MapBlockArguments();
  void MapArgument(const model::LayerProto& target, int argument,
                   const std::string& input_name);
  const model::LayerProto& IndexedLayer(const std::string& name) const;
  model::LayerProto* InputProducer(const model::LayerProto& layer, int input);
  const model::TensorTypeProto& ResolvedOutputType(model::LayerProto* layer);
  void CheckInputQuantization(model::LayerProto* layer);
  void DeriveOutputNames();

  model::ModelProto model_;
  std::set<int32_t> stamps_;
  bool finalized_ = false;
  bool taken_ = false;
  // Later layers of a duplicated name replace earlier ones here.
  absl::flat_hash_map<std::string, model::LayerProto*> index_;
  absl::flat_hash_map<std::string, model::LayerProto*> argument_sources_;
  // Layers whose output type is already resolved in this finalization.
  absl::flat_hash_set<const model::LayerProto*> resolved_;
};

// The same scan as ModelBuilder::FindLayer.
model::LayerProto* FindLayerProtoByName(ModelBuilder& builder,
                                        absl::string_view name);

// The text of a fatal quantization mismatch between the inputs of a
// data-moving layer.
std::string QuantizationMismatchMessage(absl::string_view layer,
                                        absl::string_view first_parent,
                                        absl::string_view other_parent,
                                        const model::TensorTypeProto& own_type,
                                        const model::TensorTypeProto& other);

}  // namespace korvex

#endif  // KORVEX_MODEL_BUILD_MODEL_BUILDER_H_
