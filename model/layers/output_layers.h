#ifndef KORVEX_MODEL_LAYERS_OUTPUT_LAYERS_H_
#define KORVEX_MODEL_LAYERS_OUTPUT_LAYERS_H_

#include <memory>
#include <string>

#include "model/layers/layer.h"

namespace korvex {

// OUTPUT: writes its one input as a model output; a sink.
class OutputLayer : public Layer {
 public:
  OutputLayer(const model::LayerProto& layer,
              std::shared_ptr<ParameterStore> store);
  void UpdateOutputShape() override;
  void OnOutputShapeUpdated() override {}
  std::string ParametersToString() const override { return ShapesToString(); }
};

// OUTPUT_SHARD: writes its one input as a band of rows of a model output
// that several shards fill together; a sink.
class OutputShardLayer : public Layer {
 public:
  OutputShardLayer(const model::LayerProto& layer,
                   std::shared_ptr<ParameterStore> store);
  void UpdateOutputShape() override;
  void OnOutputShapeUpdated() override {}
  std::string ParametersToString() const override;
  const std::string& OutputTensorName() const override;
  int32_t OutputTensorHeight() const override;
  // The region of the whole output, z fitted to the shard's elements.
  model::DenseRegion OutputTensorShape() const override;
  // The whole output's region as the shards are laid out in it.
  model::Region WholeOutputRegion() const;

 private:
  const model::OutputShardLayerParameters& parameters() const {
    return layer_proto().output_shard();
  }
};

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_OUTPUT_LAYERS_H_
