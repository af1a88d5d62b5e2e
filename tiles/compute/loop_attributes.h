#ifndef KORVEX_TILES_COMPUTE_LOOP_ATTRIBUTES_H_
#define KORVEX_TILES_COMPUTE_LOOP_ATTRIBUTES_H_

#include <cstdint>
#include <string>
#include <vector>

#include "model/shapes/index_range.h"
#include "tiles/loops/tensor_traversal_loops.h"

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

// `SplitLoop` of the named loop with the ".block" suffix.
void Block(TensorTraversalLoops& loops, const std::string& name,
           int32_t factor);
Loop& Named(TensorTraversalLoops& loops, const std::string& name);

}  // namespace korvex::tiles::compute_internal

#endif  // KORVEX_TILES_COMPUTE_LOOP_ATTRIBUTES_H_
