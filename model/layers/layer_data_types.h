#ifndef KORVEX_MODEL_LAYERS_LAYER_DATA_TYPES_H_
#define KORVEX_MODEL_LAYERS_LAYER_DATA_TYPES_H_

// The data types a layer reads, writes and keeps as parameters, and their
// element sizes (data types of 6 or more are fatal).

#include <cstdint>

#include "model/layers/layer.h"

namespace korvex {

// The data type of input `input`: a source layer's own output type,
// otherwise the output type of that input layer (which must exist).
int32_t LayerInputDataType(const Layer& layer, int input);
int32_t LayerInputElementBytes(const Layer& layer, int input);

// The parameter type; fatal for kinds that keep no parameter array.
int32_t LayerParameterDataType(const Layer& layer);
int32_t LayerParameterElementBytes(const Layer& layer);

int32_t LayerOutputElementBytes(const Layer& layer);

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_LAYER_DATA_TYPES_H_
