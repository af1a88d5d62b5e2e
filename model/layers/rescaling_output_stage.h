#ifndef KORVEX_MODEL_LAYERS_RESCALING_OUTPUT_STAGE_H_
#define KORVEX_MODEL_LAYERS_RESCALING_OUTPUT_STAGE_H_

// The output stage of a rescaling layer: per-channel scales and biases,
// then a clamp or a polynomial activation.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

#include "model/layers/layer_evaluator.h"
#include "model/layers/output_stage_inputs.h"

namespace korvex {

// {scale kind, multipliers A, multipliers B} of an activation combined with
// extra per-channel scales.
struct CombinedScaleLists {
  int32_t scale_kind = 0;
  std::vector<float> a;
  std::vector<float> b;
};
using ScaleCombiner =
    std::function<CombinedScaleLists(const std::vector<float>& extra)>;

struct RescalingOutputStageInputs {
  std::vector<float> listed_scales;
  int32_t scales_padding = 0;  // ScalesPaddingMethod; 0 when absent.
  bool load_exponent = false;  // The preprocessing is LOAD_EXPONENT.
  int32_t output_z_size = 0;
  bool float_source = false;
  int32_t output_data_type = 0;
  bool activation_function = false;  // Computed by a polynomial.
  int32_t function_mode = 0;         // Of the activation, for polynomials.
  std::vector<StageQuantization> input_records;
  StageQuantization output_record;
  size_t parameter_record_count = 0;
  BiasSource bias;
  ScaleCombiner combine_scales;
  OutputRangeReader output_range;  // Read without a function.
  SplineReader spline;             // Read with a function.
};

// The working scale list: the listed scales, padded to the output z size
// when a padding method is given (FLOAT_MAX, FLOAT_MIN = -FLOAT_MAX,
// FLOAT_ZERO), collapsed to one entry when all are equal.
std::vector<float> RescalingScaleList(const std::vector<float>& listed,
                                      int32_t padding, int32_t z_size);

// A 32-bit output is not supported. Broken contracts are fatal.
LayerEvaluator MakeRescalingOutputStage(const RescalingOutputStageInputs& in);

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_RESCALING_OUTPUT_STAGE_H_
