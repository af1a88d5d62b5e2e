#include "model/layers/output_shape.h"

namespace korvex {

model::Region InferLayerOutputShape(const model::LayerProto& /*layer*/,
                                    const std::vector<model::Region>& inputs) {
  if (inputs.empty()) return model::DenseRegion(1, 1, 1, 1);
  return inputs.front();
}

}  // namespace korvex
