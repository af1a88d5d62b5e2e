#ifndef KORVEX_MODEL_LAYERS_RESCALING_LAYER_H_
#define KORVEX_MODEL_LAYERS_RESCALING_LAYER_H_

#include <memory>
#include <string>

#include "absl/status/statusor.h"
#include "model/layers/layer.h"

namespace korvex {

// RESCALING: scales each output channel, adds biases, applies an activation
// and requantizes; a preprocessing function may transform the input first.
class RescalingLayer : public Layer {
 public:
  RescalingLayer(const model::LayerProto& layer,
                 std::shared_ptr<ParameterStore> store);

  void OnOutputShapeUpdated() override {}
  std::string ParametersToString() const override;
  LayerEvaluator MakeEvaluator() const override;

  // No biases, equal input and output records, no preprocessing and only
  // unit scales.
  bool IsIdentityScaling() const;
  // An identity scaling without an activation.
  bool IsNoOp() const;
  // The preprocessing function (IDENTITY when absent).
  int32_t PreprocessingFunction() const;
  // The scale of z position `index`: a listed one, or the padding's.
  absl::StatusOr<float> PaddingScale(int32_t index) const;

 private:
  const model::RescalingLayerParameters& parameters() const {
    return layer_proto().rescaling();
  }
  const std::vector<int32_t>& Biases() const;
};

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_RESCALING_LAYER_H_
