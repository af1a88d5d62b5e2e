#ifndef KORVEX_LOOPS_BUILDERS_COMPUTE_LOOP_NESTS_H_
#define KORVEX_LOOPS_BUILDERS_COMPUTE_LOOP_NESTS_H_

#include <cstdint>
#include <optional>

#include "config/chip_config.pb.h"
#include "loops/builders/split_builders.h"
#include "loops/nests/tensor_traversal_loops.h"

// Loop nests over memory built from an operand's traversal over a tensor:
// traversal slots become loop-nest kinds ("double" the double-buffer loop,
// "produce" the first sync-produce position, "z_out_block" position 3,
// "param_sync" position 2, "wm_ldst" the row-transfer position), and
// traversal alternate ends (one trigger offset each) become nest alternate
// ends.

namespace korvex::tiles {

// The nest of a tensor-operation operand.
class ComputeLoopNest : public MarkingSplitLoopNest {
 public:
  // Base from the traversal, the row width of the narrow memory, the
  // element kind's bytes, byte addresses; then the operand loops.
  ComputeLoopNest(const ChipConfig& config, int32_t element_kind,
                  const TensorTraversalLoops& loops, bool cell_group);

  int32_t cell_group() const { return cell_group_; }

 private:
  int32_t cell_group_ = 0;
};

// The tile, buffer and row nests of a traversal.
class TileLoopNest : public PlainSplitLoopNest {
 public:
  // Bytes of one layout row of the tensor buffer the nest was built on (0
  // for an incomplete layout).
  int32_t layout_row_bytes = 0;
  std::optional<bool> first_flag;
  std::optional<bool> second_flag;
};

void InitForTile(TileLoopNest& nest, const ChipConfig& config,
                 int32_t element_kind, const TensorTraversalLoops& loops);
// With `set_flag`, second_flag becomes false.
void InitWithBuffer(TileLoopNest& nest, const ChipConfig& config,
                    const TensorTraversalLoops& loops, bool set_flag);
// The loops of InitWithBuffer alone: every traversal loop, the first loop
// outside the reused ones that runs twice made the double-buffer loop when
// no loop walks memory.
void AddTraversalLoops(TileLoopNest& nest, const TensorTraversalLoops& loops);
// Row addresses of the wide rows.
void InitWithTraversal(TileLoopNest& nest, const ChipConfig& config,
                       const TensorTraversalLoops& loops);
// Row addresses of the narrow rows; attribute 16 from the innermost loop.
void InitFromBuffer(TileLoopNest& nest, const ChipConfig& config,
                    const TensorTraversalLoops& loops);

}  // namespace korvex::tiles

#endif  // KORVEX_LOOPS_BUILDERS_COMPUTE_LOOP_NESTS_H_
