#ifndef KORVEX_MODEL_LAYERS_SCALAR_OP_LAYER_H_
#define KORVEX_MODEL_LAYERS_SCALAR_OP_LAYER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "model/layers/layer.h"

namespace korvex {

// SCALAR_OP: an element-wise integer comparison, arithmetic or identity on
// one or two inputs; an immediate may stand for one operand. An identity
// with an immediate is a one-element source.
class ScalarOpLayer : public Layer {
 public:
  ScalarOpLayer(const model::LayerProto& layer,
                std::shared_ptr<ParameterStore> store);

  void UpdateOutputShape() override;
  void OnOutputShapeUpdated() override {}
  const model::Region& SourceShape() const override { return single_; }
  std::string ParametersToString() const override;
  void Prepare() override;

  // The number of inputs the operation takes with or without an immediate.
  int32_t OperandCount() const;

 private:
  bool IsComparison() const;

  model::ScalarOpLayerParameters parameters_;
  model::Region single_;
};

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_SCALAR_OP_LAYER_H_
