#ifndef KORVEX_MODEL_LAYERS_REDUCTION_OUTPUT_STAGE_H_
#define KORVEX_MODEL_LAYERS_REDUCTION_OUTPUT_STAGE_H_

// The output stage of a MAX or MEAN reduction: how a reduced maximum or sum
// becomes an output element. Other operations use the generic output stage.

#include <cstdint>
#include <vector>

#include "model/layers/layer_evaluator.h"
#include "model/layers/output_stage_inputs.h"

namespace korvex {

struct ReductionOutputStageInputs {
  int32_t op = 0;  // ReductionOperation: 1 MAX or 3 MEAN here.
  bool reduces_y = false;
  bool reduces_x = false;
  bool reduces_z = false;
  // Sizes of input 0's region.
  int32_t input_y = 1;
  int32_t input_x = 1;
  int32_t input_z = 1;
  int32_t activation = 1;  // LayerActivationFunction.
  bool activation_is_spline = false;
  int32_t function_mode = 0;  // Of the activation, for polynomials.
  bool float_source = false;
  int32_t input_data_type = 0;
  int32_t output_data_type = 0;
  std::vector<StageQuantization> input_records;
  StageQuantization output_record;
  OutputRangeReader output_range;  // Read by MEAN with a clamp activation.
  SplineReader spline;             // Read by MEAN with a spline activation.
};

// Only output data types 0, 1, 3 and 4 are supported. MAX gives
// (max - zp_in) x s_in / s_out, unclamped. MEAN divides the sum by the
// number of reduced elements and applies a spline activation through its
// polynomial, or a clamp activation (RELU and the like) through the bounds
// of the output range. Broken contracts are fatal.
LayerEvaluator MakeReductionOutputStage(const ReductionOutputStageInputs& in);

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_REDUCTION_OUTPUT_STAGE_H_
