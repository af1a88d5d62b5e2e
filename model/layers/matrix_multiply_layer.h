#ifndef KORVEX_MODEL_LAYERS_MATRIX_MULTIPLY_LAYER_H_
#define KORVEX_MODEL_LAYERS_MATRIX_MULTIPLY_LAYER_H_

#include <memory>
#include <string>

#include "model/layers/layer.h"

namespace korvex {

// MATRIX_MULTIPLY: the product of two activation tensors; no parameters,
// biases or channel scales.
class MatrixMultiplyLayer : public Layer {
 public:
  MatrixMultiplyLayer(const model::LayerProto& layer,
                      std::shared_ptr<ParameterStore> store);
  void OnOutputShapeUpdated() override;
  std::string ParametersToString() const override;
  LayerEvaluator MakeEvaluator() const override;

  const model::MatrixMultiplyLayerParameters& parameters() const {
    return parameters_;
  }

 private:
  model::MatrixMultiplyLayerParameters parameters_;
};

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_MATRIX_MULTIPLY_LAYER_H_
