#ifndef KORVEX_MODEL_LAYERS_OUTPUT_SHAPE_H_
#define KORVEX_MODEL_LAYERS_OUTPUT_SHAPE_H_

// The output region of a layer from its message and its input regions, as
// the base Layer::UpdateOutputShape asks for it.
//
// The per-kind shape rules come with the shapes module; until they land
// this applies the rule of the kinds that keep their input's shape: the
// region of input 0, or a single element for a layer without inputs.

#include <vector>

#include "model/layer_model.pb.h"
#include "model/region.h"

namespace korvex {

model::Region InferLayerOutputShape(const model::LayerProto& layer,
                                    const std::vector<model::Region>& inputs);

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_OUTPUT_SHAPE_H_
