#ifndef KORVEX_TRANSFORM_MODEL_FITTER_H_
#define KORVEX_TRANSFORM_MODEL_FITTER_H_

// Gives every layer its recorded output region, and gives the max-pooling
// consumers of a layer that read beyond its region (that need it padded)
// an identity copy of it, <layer>.padding_identity, that they share; the
// layer's other consumers keep reading the layer.

#include <string>

#include "model/build/transformation_pass.h"

namespace korvex {

class ModelFitter : public TransformationPass {
 public:
  using TransformationPass::TransformationPass;

  absl::Status Run() override;

  // Whether `consumer` reads beyond the recorded region of its input
  // `producer` in z, x, y or batch.
  bool NeedsPaddedInput(const std::string& consumer,
                        const std::string& producer);

 private:
  void InsertPaddingIdentity(const std::string& name);
};

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_MODEL_FITTER_H_
