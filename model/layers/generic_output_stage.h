#ifndef KORVEX_MODEL_LAYERS_GENERIC_OUTPUT_STAGE_H_
#define KORVEX_MODEL_LAYERS_GENERIC_OUTPUT_STAGE_H_

// The output stage of every layer kind without a family of its own: a
// rescale by the parameter, input and output scales with the layer's
// output range as bounds, or, when the layer's element-wise function is
// computed by a spline, that function as a scaled piecewise polynomial.

#include <cstdint>
#include <vector>

#include "model/layers/layer.h"
#include "model/layers/layer_evaluator.h"
#include "model/layers/output_stage_inputs.h"
#include "model/schema/tensor_schema.pb.h"

namespace korvex {

// What the generic output stage reads of a layer.
struct GenericStageInputs {
  bool float_source = false;
  int32_t output_data_type = 0;  // 0 .. 5.
  // The layer's element-wise function.
  model::FlexibleActivationFunctionProto function;
  // Whether `function` is computed by a spline.
  bool with_function = false;
  // The layer's value list for kinds that keep one, else an empty list.
  BiasSource values;
  std::vector<float> parameter_scales;
  // One scale per input.
  std::vector<float> input_scales;
  uint16_t output_zero_point = 0;
  float output_scale = 1.0f;
  // Read on the rescale path only.
  OutputRangeReader output_range;
};

// The element-wise function of a layer: the flexible function of the kinds
// that keep one in their parameters, otherwise the function of the fused
// activation. SCATTER_ND has no generic function and is fatal.
model::FlexibleActivationFunctionProto ElementwiseFunctionOf(
    const Layer& layer);

GenericStageInputs GenericStageInputsOf(const Layer& layer);

// The record, at alternative 12 x (float source) + 6 x (with function) +
// output data type.
LayerEvaluator BuildGenericOutputStage(const GenericStageInputs& in);

// Both steps: what Layer::MakeEvaluator does for kinds without a family.
LayerEvaluator MakeGenericLayerEvaluator(const Layer& layer);

// The polynomial of a spline-computed function case: the table's spline of
// its kind, otherwise the custom polynomial (case 3) or an empty spline
// message converted with five coefficients per piece. A failed conversion
// is fatal.
model::PiecewisePolynomial FunctionPolynomial(
    const model::FlexibleActivationFunctionProto& function);

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_GENERIC_OUTPUT_STAGE_H_
