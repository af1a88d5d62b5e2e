#ifndef KORVEX_MODEL_LAYERS_POOLING_OUTPUT_STAGE_H_
#define KORVEX_MODEL_LAYERS_POOLING_OUTPUT_STAGE_H_

// The output stage of a pooling layer: how a window's maximum, sum, mean or
// index becomes an output element.

#include <cstdint>
#include <vector>

#include "model/layers/layer_evaluator.h"
#include "model/layers/output_stage_inputs.h"

namespace korvex {

struct PoolingOutputStageInputs {
  int32_t mode = 1;                  // PoolingMode: 1 max ... 5.
  int32_t common_multiple = 0;       // The average table's L.
  int32_t activation = 1;            // LayerActivationFunction.
  bool activation_function = false;  // Computed by a polynomial.
  int32_t function_mode = 0;         // Of the activation, for polynomials.
  bool float_source = false;
  int32_t input_data_type = 0;
  int32_t output_data_type = 0;
  std::vector<StageQuantization> input_records;
  StageQuantization output_record;
  OutputRangeReader output_range;  // Read by max and sum without function.
  SplineReader spline;             // Read with a function.
};

// Modes 4 and 5 always take the integer-source side. Max and sum rescale
// (clamped to the output range) or apply the activation's polynomial; max
// over an integer input subtracts the input zero point through the biases.
// Average multiplies by (s_in / s_out) / L, unclamped; argmax passes the
// index through. Broken contracts are fatal.
LayerEvaluator MakePoolingOutputStage(const PoolingOutputStageInputs& in);

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_POOLING_OUTPUT_STAGE_H_
