#ifndef KORVEX_MODEL_LAYERS_LAYER_RESCALE_H_
#define KORVEX_MODEL_LAYERS_LAYER_RESCALE_H_

// The output stages that tensor operations apply, as code generation takes
// them from a layer: the layer's own evaluator (adjusted for element-wise
// layers whose operand comes through a broadcast) and the clamped rescale
// of a normalisation's output.

#include "model/layers/layer.h"
#include "model/layers/layer_evaluator.h"
#include "model/layers/normalization_layer.h"

namespace korvex {

// The layer's evaluator (built on the spot when the layer has not built
// it). A VECTOR layer whose broadcast or movement operand duplicates along
// the batch gets the integer multipliers {0, 0}: the broadcast operand was
// scaled on its own. An evaluator without a record is fatal.
LayerEvaluator BuildLayerRescale(const Layer& layer);

// The statistics pass of a normalisation: the bias term under the root
// for inputs scaled by 1 / s0 as the integer multiplier, s0 x s0 as the
// float multiplier (s0 the first input scale), the clamp range of the
// layer's own output stage, stage mode 2 and zero point 0. Fatal without
// input quantization or an output stage.
RescaleEvaluator BuildNormalizationRescale(const NormalizationLayer& layer);

// The scale from the normalised value to the layer's output steps and the
// clamp range of the output's value count around its zero point (minus to
// plus infinity when the count is 0), with the integer multipliers empty.
// Fatal without input quantization or for a data type of 6 or more.
RescaleEvaluator BuildClampedRescale(const NormalizationLayer& layer);

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_LAYER_RESCALE_H_
