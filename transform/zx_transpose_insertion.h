#ifndef KORVEX_TRANSFORM_ZX_TRANSPOSE_INSERTION_H_
#define KORVEX_TRANSFORM_ZX_TRANSPOSE_INSERTION_H_

// A MATRIX_MULTIPLY can take its second operand with x and z exchanged.
// When several of them use one layer as their second operand, the layer is
// transposed once, by a TRANSPOSE <layer>.zx_xpose, and they all read that
// with their transposed-operand flag set. The last step of every
// model-optimizer run.

#include <string>
#include <vector>

#include "model/build/transformation_pass.h"

namespace korvex {

class ZxTransposeInsertion : public TransformationPass {
 public:
  using TransformationPass::TransformationPass;

  absl::Status Run() override;

  // The MATRIX_MULTIPLY consumers of `name`, in consumer order, that read
  // it as their second operand and do not yet take it transposed.
  std::vector<std::string> TransposedOperandCandidates(
      const std::string& name) const;

  // Insert a transpose for a single candidate too.
  bool insert_for_single_consumer = false;
};

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_ZX_TRANSPOSE_INSERTION_H_
