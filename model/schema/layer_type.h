#ifndef KORVEX_MODEL_SCHEMA_LAYER_TYPE_H_
#define KORVEX_MODEL_SCHEMA_LAYER_TYPE_H_

#include <string>

#include "model/schema/layer_model.pb.h"

namespace korvex::model {

// The kind of a layer: the field number of the `layer_parameters` member
// that is set (101 .. 139 and 201 .. 221; 0 when unset).
using LayerType = LayerProto::LayerParametersCase;

inline LayerType LayerTypeOf(const LayerProto& layer) {
  return layer.layer_parameters_case();
}

// The printed name of a kind ("CONVOLUTION", "ARGUMENT_COPY"), or the empty
// string for a number that is no kind (0 included).
const std::string& LayerTypeName(int layer_type);

}  // namespace korvex::model

#endif  // KORVEX_MODEL_SCHEMA_LAYER_TYPE_H_
