#ifndef KORVEX_MODEL_LAYERS_IMAGE_INTERPOLATION_LAYER_H_
#define KORVEX_MODEL_LAYERS_IMAGE_INTERPOLATION_LAYER_H_

#include <cstdint>
#include <memory>
#include <string>

#include "model/layers/layer.h"

namespace korvex {

// Where the source sample of one output index lies, as the interpolation
// unit steps through it with `fraction_bits` (7 or 16) fraction bits.
struct InterpolationStep {
  uint32_t integer = 0;   // The source position rounded down.
  uint32_t fraction = 0;  // Its low fraction bits.
  // Source distance between neighbouring outputs: 3 integer and F fraction
  // bits, saturated.
  uint32_t step = 0;
  uint32_t step_register = 0;  // What the unit's step register receives.
};

// One axis of an interpolation: its sizes, the stride mode and, for the
// CUSTOM mode, the explicit sampling.
struct InterpolationAxis {
  int64_t in = 0;
  int64_t out = 0;
  int32_t stride_mode = 0;  // InterpolationStrideMode.
  uint32_t custom_offset = 0;
  uint32_t custom_stride = 0;
  int32_t custom_register_width = 0;
};

// The step of output `index` along `axis` with `fraction_bits` (7 or 16).
// Broken contracts (balanced endpoints when upsampling, a ratio outside its
// range, a position that does not fit 16 integer bits) are fatal.
InterpolationStep ComputeInterpolationStep(int fraction_bits,
                                           const InterpolationAxis& axis,
                                           uint32_t index);

// Whether the interpolation unit walks `axis` with `fraction_bits` (7 or
// 16) and `integer_bits` of fixed point: the step between neighbouring
// outputs must fit the integer bits (one bit holds no step of two source
// positions or more), and explicit (CUSTOM) steps are not walked. Shared by
// the generator's admission and the front end, which keeps the resizes it
// refuses on the CPU.
bool InterpolationStepFits(int fraction_bits, int integer_bits,
                           const InterpolationAxis& axis);

// The 7-bit form: bits 0-31 integer, 32-38 fraction, 48-63 step.
uint64_t PackInterpolationStep7(const InterpolationStep& step);
// The 16-bit form: {integer | fraction << 32, step | step_register << 32}.
std::pair<uint64_t, uint64_t> PackInterpolationStep16(
    const InterpolationStep& step);

// IMAGE_INTERPOLATION: resizes y and x by nearest-neighbour, linear or
// bilinear interpolation.
class ImageInterpolationLayer : public Layer {
 public:
  ImageInterpolationLayer(const model::LayerProto& layer,
                          std::shared_ptr<ParameterStore> store);
  void OnOutputShapeUpdated() override;
  std::string ParametersToString() const override;

  // The packed word of the 7-bit form and the step register.
  std::pair<uint64_t, uint8_t> InterpolationStep7(bool x_axis,
                                                  int32_t output_index) const;
  // The two packed words of the 16-bit form.
  std::pair<uint64_t, uint64_t> InterpolationStep16(bool x_axis,
                                                    int32_t output_index) const;

  InterpolationAxis Axis(bool x_axis) const;

 private:
  model::ImageInterpolationLayerParameters parameters_;
};

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_IMAGE_INTERPOLATION_LAYER_H_
