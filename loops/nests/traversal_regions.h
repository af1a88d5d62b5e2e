#ifndef KORVEX_LOOPS_NESTS_TRAVERSAL_REGIONS_H_
#define KORVEX_LOOPS_NESTS_TRAVERSAL_REGIONS_H_

#include <cstdint>
#include <optional>
#include <string>

#include "absl/strings/string_view.h"
#include "config/chip_config.pb.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "model/shapes/region.h"

// Which part of each operand tensor a traversal touches, and the rewrites
// that the memory planner, the parameter layout and code generation apply
// to traversals for double buffering, parameter synchronisation, blocked z
// loops and one-hot parameters. All work on the tensor attributes of the
// loops; tensor dimension d is range d of a Region (0 z .. 3 batch).
//
// The z_out_block loop is the outermost loop with "z_out_block", the
// z_in_block loop likewise with "z_in_block", the output-z loop the first
// loop whose "output" walks dimension 0 and the param_sync loop the one loop
// with "param_sync".

namespace korvex::tiles {

// A traversal that walks only dimension d of tensor `slot`: every other
// loop stops addressing, the walking loops count tensor indices.
TensorTraversalLoops DimensionView(const TensorTraversalLoops& loops, int slot,
                                   int dimension);
// The indices of tensor `slot` that the traversal reaches.
model::Region RegionOf(const TensorTraversalLoops& loops, int slot);
// The view of dimension d that PerDimensionLoops reads: double-buffered
// loops cut to their two halves, frozen loops to one step, the walking loops
// counting tensor indices.
TensorTraversalLoops PerDimensionView(const TensorTraversalLoops& loops,
                                      int slot, int dimension);
// The same as RegionOf, with double-buffered loops cut to their two halves.
model::Region PerDimensionLoops(const TensorTraversalLoops& loops, int slot);
// Clips the loops carrying "generic" to the region.
void ClipToRegion(const model::Region& region, TensorTraversalLoops& loops);

// The region in memory rows: shifted to the origin, z padded to whole rows
// in cell-group mode, each batch on a new row otherwise.
model::StridedBox BuildWindowRegion(const model::Region& region,
                                    int32_t element_bytes, bool cell_group,
                                    const ChipConfig& config);
// Memory rows the tensor's window takes.
int32_t TensorRows(const TensorTraversalLoops& loops, const ChipConfig& config,
                   bool cell_group, int32_t element_bytes, int slot);
int32_t ParameterRows(const TensorTraversalLoops& loops,
                      const ChipConfig& config, bool cell_group,
                      int32_t element_bytes);
// Parameter elements touched per iteration of the param_sync loop.
int64_t ParameterElementsPerSync(const TensorTraversalLoops& loops);
// A copy without the loops that lack the slot.
TensorTraversalLoops KeepLoopsWithAttribute(const TensorTraversalLoops& loops,
                                            int slot);

// Makes loop `index` the double-buffer loop of the parameters (slot must be
// "param").
void CreateDoubleBufferLoop(int index, int slot, TensorTraversalLoops& loops);
void DoubleBufferByName(absl::string_view name, int slot,
                        TensorTraversalLoops& loops);
void AddDoubleBufferLoop(TensorTraversalLoops& loops);
// Tensor `slot` stops advancing from loop `start` outward.
void FreezeTensorFrom(int start, int slot, TensorTraversalLoops& loops);
void FreezeTensorFromLoop(absl::string_view name, int slot,
                          TensorTraversalLoops& loops);
void FreezeParamFromSyncLoop(TensorTraversalLoops& loops);
// Sets which loops advance the partial sums.
void FreezePartialLoops(TensorTraversalLoops& loops);
// A copy with the output-z loop folded into the tensor divisors.
TensorTraversalLoops FoldOutputZLoop(const TensorTraversalLoops& loops);

int32_t ZOutBlockSize(const TensorTraversalLoops& loops);
int32_t ZOutBlockCount(const TensorTraversalLoops& loops);
// The step of the z_out_block loop in output-z units.
int32_t ZOutBlockStep(const TensorTraversalLoops& loops);
// The step of the z_in_block loop in input-z units.
int32_t ZInBlockStep(const TensorTraversalLoops& loops);

// Blocks the z loops for one-hot parameters: `parameters` selects the
// parameter form, `divisor` and `multiplier` are the input and output
// element sizes, `block` an optional output-channel block.
void OptimizeOneHotParameterLoops(const ChipConfig& config, bool parameters,
                                  int32_t divisor, int32_t multiplier,
                                  std::optional<int32_t> block,
                                  TensorTraversalLoops& loops);

}  // namespace korvex::tiles

#endif  // KORVEX_LOOPS_NESTS_TRAVERSAL_REGIONS_H_
