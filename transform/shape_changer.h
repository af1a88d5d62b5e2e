#ifndef KORVEX_TRANSFORM_SHAPE_CHANGER_H_
#define KORVEX_TRANSFORM_SHAPE_CHANGER_H_

// The phase that folds a model's batch: a model built for batch b is
// rewritten to compute batch `batch_size` by dividing the batch extent, or
// the first dimension that carries it, by b / batch_size wherever the
// layer model states extents itself (inputs, reshapes, constants, constant
// operands of element-wise layers and outputs); every other layer follows
// through shape inference. It runs only when the tiles are split into
// several groups.

#include <cstdint>
#include <string>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "model/build/transformation_pass.h"

namespace korvex {

class ShapeChanger : public TransformationPass {
 public:
  explicit ShapeChanger(const LayerGraph& graph) : TransformationPass(graph) {}

  // Set by the model transformer before Run.
  int32_t batch_size = 1;
  bool enabled = false;

  absl::Status Run() override;

  absl::Status FoldBatch(int32_t target);
  // The batch the model's convolution-like and fully-connected layers
  // compute; FAILED_PRECONDITION when they disagree.
  absl::StatusOr<int32_t> FindModelBatch();
  // The first of batch, y, x, z divisible by `divisor`, divided; every
  // dimension before it must be 1.
  absl::StatusOr<model::Region> ShrinkBatch(const model::Region& region,
                                            int32_t divisor) const;
  absl::Status ShrinkVectorConstants();
  absl::Status ShrinkConstant(const std::string& constant,
                              const model::Region& old_region,
                              const model::Region& new_region);
  // Whether the constant's values repeat along dimension `dimension` (0 z,
  // 1 x, 2 y, 3 batch).
  bool ConstantIsUniformAlong(const std::string& constant, int dimension) const;
};

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_SHAPE_CHANGER_H_
