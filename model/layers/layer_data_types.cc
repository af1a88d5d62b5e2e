/*
 * Reads data types from a layer's own proto or from its producers' protos, and turns them into
 * element sizes with DataTypeByteWidth.
 */
#include "model/layers/layer_data_types.h"

#include "model/schema/data_type_width.h"
#include "support/check.h"

namespace korvex {

int32_t LayerInputDataType(const Layer& layer, int input) {
  // Answered before the range check because a source has no input layers to index; for such a
  // layer `input` is ignored, even when negative or too large.
  if (layer.IsSourceKind()) {
    return layer.layer_proto().output_type().data_type();
  }
  KORVEX_CHECK(input >= 0 && input < static_cast<int>(layer.inputs().size()));
  return layer.inputs()[input]->layer_proto().output_type().data_type();
}

int32_t LayerInputElementBytes(const Layer& layer, int input) {
  return DataTypeByteWidth(LayerInputDataType(layer, input));
}

int32_t LayerParameterDataType(const Layer& layer) {
  if (!LayerKindHasParameterArray(layer.kind())) {
    Fatal("layer kind keeps no parameters");
  }
  return layer.layer_proto().parameter_type().data_type();
}

int32_t LayerParameterElementBytes(const Layer& layer) {
  return DataTypeByteWidth(LayerParameterDataType(layer));
}

int32_t LayerOutputElementBytes(const Layer& layer) {
  return DataTypeByteWidth(layer.layer_proto().output_type().data_type());
}

}  // namespace korvex
