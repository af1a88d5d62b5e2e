#ifndef KORVEX_MODEL_LAYERS_CONVOLUTION_OUTPUT_STAGE_H_
#define KORVEX_MODEL_LAYERS_CONVOLUTION_OUTPUT_STAGE_H_

// The output stage of a layer with per-channel parameter scales (a
// convolution): biases from the parameter store, the parameter scales
// combined with the activation's own per-channel scales, then a clamp or a
// polynomial activation.

#include <cstdint>
#include <vector>

#include "model/layers/layer_evaluator.h"
#include "model/layers/output_stage_inputs.h"
#include "model/layers/rescaling_output_stage.h"

namespace korvex {

struct ConvolutionOutputStageInputs {
  bool float_source = false;
  int32_t output_data_type = 0;
  bool activation_function = false;  // Computed by a polynomial.
  int32_t function_mode = 0;         // Of the activation, for polynomials.
  std::vector<float> parameter_scales;
  std::vector<StageQuantization> input_records;
  StageQuantization output_record;
  BiasSource bias;
  ScaleCombiner combine_scales;
  OutputRangeReader output_range;  // Read without a function.
  SplineReader spline;             // Read with a function.
};

// A 32-bit output keeps input x channel scale (the output scale is not
// applied) and offset 0. Broken contracts are fatal.
LayerEvaluator MakeConvolutionOutputStage(
    const ConvolutionOutputStageInputs& in);

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_CONVOLUTION_OUTPUT_STAGE_H_
