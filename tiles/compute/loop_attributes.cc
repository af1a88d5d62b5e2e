/*
 * Thin helpers that append, find and split the loops of one `TensorTraversalLoops`, addressed by
 * name, and build the attributes set on them.
 */
#include "tiles/compute/loop_attributes.h"

#include "support/check.h"

namespace korvex::tiles::compute_internal {

model::Interval IntervalOf(const model::IndexRange& range) {
  // Tested first, since a range without segments has no first or last index to read.
  if (range.segments.empty()) return model::kEmptyInterval;
  return model::Interval{model::RangeFirst(range), model::RangeLast(range)};
}

TensorAttribute On(int32_t dimension, int32_t multiplier, int32_t offset,
                   bool increment) {
  TensorAttribute attribute;
  attribute.dimension = dimension;
  attribute.multiplier = multiplier;
  attribute.offset = offset;
  attribute.increment = increment;
  return attribute;
}

TensorAttribute Frozen(int32_t dimension) {
  return On(dimension, 1, 0, /*increment=*/false);
}

Loop& AddOver(TensorTraversalLoops& loops, const std::string& name,
              const model::Interval& interval) {
  loops.AddLoopForInterval(name, interval);
  // A reference to the stored loop, not a copy, so attributes added through it reach `loops`.
  return loops.loops.back();
}

Loop& AddCount(TensorTraversalLoops& loops, const std::string& name,
               int32_t count) {
  loops.AddLoop(name, 0, count, 1, true);
  return loops.loops.back();
}

void Block(TensorTraversalLoops& loops, const std::string& name,
           int32_t factor) {
  // A factor of 1 passes; zero or a negative factor is fatal before the loop is split.
  KORVEX_CHECK(factor >= 1);
  loops.SplitLoop(loops.FindLoop(name), factor, ".block", false);
}

Loop& Named(TensorTraversalLoops& loops, const std::string& name) {
  return loops.loops[loops.FindLoop(name)];
}

}  // namespace korvex::tiles::compute_internal
