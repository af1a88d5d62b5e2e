#ifndef KORVEX_MODEL_LAYERS_SFC_LAYER_H_
#define KORVEX_MODEL_LAYERS_SFC_LAYER_H_

// A sparse fully connected layer: a fully connected layer whose weights the
// model stores block-sparse (the present blocks of each output column and a
// bitmap of which blocks exist).

#include <memory>
#include <string>

#include "model/graph/parameter_store.h"
#include "model/layers/layer.h"
#include "model/schema/layer_model.pb.h"
#include "model/shapes/typed_array.h"

namespace korvex {

class SfcLayer : public Layer {
 public:
  SfcLayer(const model::LayerProto& layer,
           std::shared_ptr<ParameterStore> store);

  // Output batch x output channels x input channels.
  void OnOutputShapeUpdated() override;
  // "output_type: %s, parameter_type: %s, " and the shapes text.
  std::string ParametersToString() const override;
  // The packed weights plus the bitmap, counted in weight elements. Fatal
  // when no row bitmap is stored.
  int32_t ParameterStoreEntryValue() const override;

  // Turns the layer's block-sparse constant (`constant`, whose block map
  // the model's constant tensor carries) into its row bitmap, stored under
  // the parameter key. Needs the parameter quantization, whose first record
  // fills the absent blocks. Does nothing without a constant index.
  void LoadConstantSparsity(const model::ModelProto& model,
                            const TypedArray& constant);

  const model::SfcLayerParameters& parameters() const { return parameters_; }

 private:
  model::SfcLayerParameters parameters_;
};

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_SFC_LAYER_H_
