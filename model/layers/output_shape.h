#ifndef KORVEX_MODEL_LAYERS_OUTPUT_SHAPE_H_
#define KORVEX_MODEL_LAYERS_OUTPUT_SHAPE_H_

// The output region of a layer from its message and its input regions, as
// the base Layer::UpdateOutputShape asks for it: the shape module's rule
// for the layer's kind. A shape the rules reject (such as a stride below 1,
// which a model can carry) ends the process.

#include <vector>

#include "model/schema/layer_model.pb.h"
#include "model/shapes/region.h"

namespace korvex {

model::Region InferLayerOutputShape(const model::LayerProto& layer,
                                    const std::vector<model::Region>& inputs);

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_OUTPUT_SHAPE_H_
