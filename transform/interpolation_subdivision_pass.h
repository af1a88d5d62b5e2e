#ifndef KORVEX_TRANSFORM_INTERPOLATION_SUBDIVISION_PASS_H_
#define KORVEX_TRANSFORM_INTERPOLATION_SUBDIVISION_PASS_H_

// Splits each bilinear IMAGE_INTERPOLATION into a grid of smaller ones:
// the input is cut into y slices and x slices, each piece is interpolated
// with its own start offset and stride in the hardware's fixed point, and
// the pieces are concatenated back along x, then along y. Runs only while
// the process-wide subdivision tolerance is not 0.0 (transform_settings.h).

#include <string>

#include "model/build/transformation_pass.h"

namespace korvex {

class InterpolationSubdivision : public TransformationPass {
 public:
  using TransformationPass::TransformationPass;

  // INVALID_ARGUMENT "Unsupported hardware fractional bits" for another
  // count than 7 or 16; the subdivision's own refusals are returned
  // unchanged; a piece that would read padding is UNIMPLEMENTED.
  absl::Status Run() override;

  // The fraction bits of the hardware's interpolation steps: 7 or 16.
  int32_t hardware_fractional_bits = 7;

 private:
  template <int kFractionBits>
  absl::Status Subdivide(const std::string& name);
};

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_INTERPOLATION_SUBDIVISION_PASS_H_
