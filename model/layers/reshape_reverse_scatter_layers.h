#ifndef KORVEX_MODEL_LAYERS_RESHAPE_REVERSE_SCATTER_LAYERS_H_
#define KORVEX_MODEL_LAYERS_RESHAPE_REVERSE_SCATTER_LAYERS_H_

#include <memory>
#include <set>
#include <string>

#include "model/layers/layer.h"

namespace korvex {

// RESHAPE: the same elements in a new four-dimensional shape.
class ReshapeLayer : public Layer {
 public:
  ReshapeLayer(const model::LayerProto& layer,
               std::shared_ptr<ParameterStore> store);
  void OnOutputShapeUpdated() override { set_mac_count(0); }
  std::string ParametersToString() const override { return ShapesToString(); }
};

// REVERSE: reverses its input along listed dimensions.
class ReverseLayer : public Layer {
 public:
  ReverseLayer(const model::LayerProto& layer,
               std::shared_ptr<ParameterStore> store);
  void OnOutputShapeUpdated() override { set_mac_count(0); }
  std::string ParametersToString() const override;
  // Positions (batch 0, y 1, x 2, z 3) of the reversed dimensions.
  std::set<int> ReversedPositions() const;
};

// SCATTER_ND: writes the updates of input 1 at the indices of input 0 into
// an output of fixed shape, then applies an activation.
class ScatterNdLayer : public Layer {
 public:
  ScatterNdLayer(const model::LayerProto& layer,
                 std::shared_ptr<ParameterStore> store);
  bool HasSplineActivation() const override;
  void OnOutputShapeUpdated() override {}
  std::pair<float, float> OutputRange() const override;
  std::string ParametersToString() const override { return ShapesToString(); }
  LayerEvaluator MakeEvaluator() const override;
  void Prepare() override;

 private:
  const model::FlexibleActivationFunctionProto& activation() const {
    return layer_proto().scatter_nd().flexible_activation_function();
  }
  int32_t InputType(int index) const;
};

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_RESHAPE_REVERSE_SCATTER_LAYERS_H_
