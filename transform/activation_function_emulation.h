#ifndef KORVEX_TRANSFORM_ACTIVATION_FUNCTION_EMULATION_H_
#define KORVEX_TRANSFORM_ACTIVATION_FUNCTION_EMULATION_H_

// The phase that removes predicated scales (a scale, or one per output
// channel, applied where the input's sign satisfies a predicate). With
// native support the hardware applies them in a RESCALING, but not
// together with its per-channel output scales, which move into a second
// rescaling ("rescale_activate"). Otherwise a single scale becomes a
// piecewise-linear activation, and per-channel scales become three
// rescalings and an addition, or fewer layers where the quantization of the
// input or of the output leaves one of the two parts constant.

#include <string>

#include "absl/status/status.h"
#include "model/build/transformation_pass.h"

namespace korvex {

class ActivationFunctionEmulation : public TransformationPass {
 public:
  explicit ActivationFunctionEmulation(const LayerGraph& graph)
      : TransformationPass(graph) {}

  // Set by the model transformer before Run.
  bool native_predicated_scale = false;

  absl::Status Run() override;

 private:
  void SplitRescaleActivate(const std::string& name);
  void EmulatePredicatedScale(const std::string& name);
  void EmulateSingleScale(const std::string& name);
  void EmulatePerChannelScales(const std::string& name);
  // Inserts `layer` after `anchor` and makes the anchor's consumers read it.
  void InsertAfterAndTakeConsumers(const model::LayerProto& layer,
                                   const std::string& anchor);
};

// A piecewise-linear activation named `name` with the given slopes below
// zero, at -0.0, at +0.0 and above zero, with or without the pieces at the
// two infinities.
model::FlexibleActivationFunctionProto MakePredicatedScaleSpline(
    const std::string& name, bool skip_negative_infinity,
    bool skip_positive_infinity, float slope_negative,
    float slope_negative_zero, float slope_positive_zero, float slope_positive);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_ACTIVATION_FUNCTION_EMULATION_H_
