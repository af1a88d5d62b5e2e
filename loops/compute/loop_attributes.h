#ifndef KORVEX_LOOPS_COMPUTE_LOOP_ATTRIBUTES_H_
#define KORVEX_LOOPS_COMPUTE_LOOP_ATTRIBUTES_H_

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "loops/nests/tensor_traversal_loops.h"
#include "model/shapes/index_range.h"
#include "model/shapes/region.h"

// Shorthands of the compute-loop builders.

namespace korvex::tiles::compute_internal {

// [RangeFirst, RangeLast], or the empty interval for a range without
// segments.
model::Interval IntervalOf(const model::IndexRange& range);

// A tensor attribute on dimension d with multiplier m and offset o.
TensorAttribute On(int32_t dimension, int32_t multiplier = 1,
                   int32_t offset = 0, bool increment = true);
TensorAttribute Frozen(int32_t dimension);

// Appends a loop over an interval (or a count from 0) and returns it for
// its attributes.
Loop& AddOver(TensorTraversalLoops& loops, const std::string& name,
              const model::Interval& interval);
Loop& AddCount(TensorTraversalLoops& loops, const std::string& name,
               int32_t count);

// "zi" over the input channels: input(0) and param(0).
void AddInputChannels(TensorTraversalLoops& loops, const model::Region& in);
// "zo" over the output channels: output(0), param(3), partial(0), and with
// `bias` bias(0) and scaling_factor(0) that do not advance.
void AddOutputChannels(TensorTraversalLoops& loops, const model::Region& out,
                       bool bias);
// The output loops "x" and "y" of a window with `strides` {y, x}: the
// input index is output * stride + (first input - first output * stride)
// (kernel offsets come from the kernel loops); output and partial sums
// walk the output, and the parameters too when `with_parameters`.
void AddWindowPositions(TensorTraversalLoops& loops, const model::Region& in,
                        const model::Region& out,
                        std::pair<int32_t, int32_t> strides,
                        bool with_parameters);
// "b" over the region's batch for input, output and partial sums.
void AddBatchPosition(TensorTraversalLoops& loops, const model::Region& region);
// "x", "y" and `batch_name` over the region, read as input, output and
// partial sums alike.
void AddOutputPositions(TensorTraversalLoops& loops,
                        const model::Region& region,
                        const std::string& batch_name = "b",
                        bool batch_only = false);

// `SplitLoop` of the named loop with the ".block" suffix.
void Block(TensorTraversalLoops& loops, const std::string& name,
           int32_t factor);
Loop& Named(TensorTraversalLoops& loops, const std::string& name);

}  // namespace korvex::tiles::compute_internal

#endif  // KORVEX_LOOPS_COMPUTE_LOOP_ATTRIBUTES_H_
