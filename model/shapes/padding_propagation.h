#ifndef KORVEX_MODEL_SHAPES_PADDING_PROPAGATION_H_
#define KORVEX_MODEL_SHAPES_PADDING_PROPAGATION_H_

#include <vector>

#include "model/schema/layer_model.pb.h"
#include "model/schema/tensor_schema.pb.h"
#include "model/shapes/region.h"

namespace korvex::model {

// The part of each input a layer needs to produce `wanted`, a part of its
// `output`: the backward counterpart of InferOutputShape. For windowed
// layers the answer may reach beyond the input's edges; that part is the
// padding the input must provide. Broken contracts are fatal checks.
std::vector<Region> PaddingRegionsForInputs(const LayerProto& layer,
                                            const std::vector<Region>& inputs,
                                            const Region& output,
                                            const Region& wanted);

// The per-kind rule, on dense `output` and `wanted`.
std::vector<Region> PropagatePaddingToInputs(const LayerProto& layer,
                                             const std::vector<Region>& inputs,
                                             const Region& output,
                                             const Region& wanted);

// One movement step walked backwards: identity, or a duplicate whose
// duplicated dimensions are fed by their first element. Other steps are a
// fatal check.
Region InverseTensorTransform(const TensorTransformProto& transform,
                              const Region& region);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_SHAPES_PADDING_PROPAGATION_H_
