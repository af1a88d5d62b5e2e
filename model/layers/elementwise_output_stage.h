#ifndef KORVEX_MODEL_LAYERS_ELEMENTWISE_OUTPUT_STAGE_H_
#define KORVEX_MODEL_LAYERS_ELEMENTWISE_OUTPUT_STAGE_H_

// Output stages of the element-wise VECTOR and SCATTER_ND layers. Both hold
// an explicit value list and an input factor fixed by the layer, then
// rescale into the output quantization or evaluate the layer's function as
// a piecewise polynomial. A 32-bit output has no such stage.

#include <cstdint>
#include <vector>

#include "model/layers/layer.h"
#include "model/layers/layer_evaluator.h"
#include "model/layers/output_stage_inputs.h"
#include "model/layers/vector_rescale.h"
#include "model/schema/tensor_schema.pb.h"

namespace korvex {

class VectorLayer;

struct ElementwiseStageInputs {
  bool float_source = false;
  int32_t output_data_type = 0;
  model::FlexibleActivationFunctionProto function;
  bool with_function = false;
  std::vector<int64_t> values;
  float input_factor = 1.0f;
  uint16_t output_zero_point = 0;
  float output_scale = 1.0f;
  // A VECTOR rescale takes no parameter scales: it must have none.
  bool require_no_parameters = false;
  size_t parameter_count = 0;
  // Read on the rescale path only.
  OutputRangeReader output_range;
};

LayerEvaluator BuildElementwiseOutputStage(const ElementwiseStageInputs& in);

// The value list and input factor of a VECTOR operation: ADD and SUBTRACT
// on integer data pass the bias and the common step, MULTIPLY the product
// of the input scales, the sums of differences 1, and the operations whose
// result is an input value or a truth value 0. Unsupported operations are
// fatal.
struct ElementwiseValues {
  std::vector<int64_t> values;
  float input_factor = 1.0f;
};
ElementwiseValues VectorValuesAndFactor(
    int operation, bool float_source,
    const std::vector<QuantizationParams>& inputs,
    const VectorRescaleConstants& rescale);

// The VECTOR layer's output stage.
LayerEvaluator MakeVectorLayerEvaluator(const VectorLayer& layer);

// The SCATTER_ND layer's output stage: the values scattered are input 1,
// so its scale is the input factor and its data type the source class.
LayerEvaluator MakeScatterNdLayerEvaluator(const Layer& layer);

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_ELEMENTWISE_OUTPUT_STAGE_H_
