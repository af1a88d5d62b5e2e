/*
 * Fills a loop nest one loop at a time and ties each loop to the tensors it walks. A tensor
 * attribute names the dimension of a slot that the loop moves, with a multiplier and an offset.
 * New loops go at the end of the nest, so the caller's order of calls is the initial loop order.
 * Splitting and lookup go by loop name and act on loops added earlier.
 */
#include "loops/compute/loop_attributes.h"

#include "support/check.h"

namespace korvex::tiles::compute_internal {

model::Interval IntervalOf(const model::IndexRange& range) {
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
  // The reference points into the nest's own container, so callers set their attributes on it
  // before they append another loop.
  return loops.loops.back();
}

Loop& AddCount(TensorTraversalLoops& loops, const std::string& name,
               int32_t count) {
  loops.AddLoop(name, 0, count, 1, true);
  return loops.loops.back();
}

namespace {

int32_t WindowOffset(const model::IndexRange& input,
                     const model::IndexRange& output, int32_t stride) {
  // Maps the first output position onto the first input position. With input starting at 7, output
  // starting at 4 and stride 2 this is 7 - 8 = -1, so output 4 reads input 7 and output 5 reads
  // input 9.
  return IntervalOf(input).first - IntervalOf(output).first * stride;
}

}  // namespace

void AddInputChannels(TensorTraversalLoops& loops, const model::Region& in) {
  Loop& zi = AddOver(loops, "zi", IntervalOf(in.z));
  zi.SetTensorAttribute(kInputSlot, On(0));
  zi.SetTensorAttribute(kParamSlot, On(0));
}

void AddOutputChannels(TensorTraversalLoops& loops, const model::Region& out,
                       bool bias) {
  Loop& zo = AddOver(loops, "zo", IntervalOf(out.z));
  zo.SetTensorAttribute(kOutputSlot, On(0));
  // Dimension 0 of the parameters belongs to the input channels, so the output channels take
  // dimension 3.
  zo.SetTensorAttribute(kParamSlot, On(3));
  zo.SetTensorAttribute(kPartialSlot, On(0));
  if (bias) {
    zo.SetTensorAttribute(kBiasSlot, Frozen(0));
    zo.SetTensorAttribute(kScalingFactorSlot, Frozen(0));
  }
}

void AddWindowPositions(TensorTraversalLoops& loops, const model::Region& in,
                        const model::Region& out,
                        std::pair<int32_t, int32_t> strides,
                        bool with_parameters) {
  const model::IndexRange* ins[] = {&in.x, &in.y};
  const model::IndexRange* outs[] = {&out.x, &out.y};
  // Strides come as {y, x} but the loops run x first, so the pair is swapped: {2, 3} gives steps
  // {3, 2}.
  const int32_t steps[] = {strides.second, strides.first};
  const char* names[] = {"x", "y"};
  for (int d = 1; d <= 2; ++d) {
    Loop& loop = AddOver(loops, names[d - 1], IntervalOf(*outs[d - 1]));
    loop.SetTensorAttribute(
        kInputSlot, On(d, steps[d - 1],
                       WindowOffset(*ins[d - 1], *outs[d - 1], steps[d - 1])));
    loop.SetTensorAttribute(kOutputSlot, On(d));
    loop.SetTensorAttribute(kPartialSlot, On(d));
    if (with_parameters) loop.SetTensorAttribute(kParamSlot, On(d));
  }
}

void AddBatchPosition(TensorTraversalLoops& loops,
                      const model::Region& region) {
  AddOutputPositions(loops, region, "b", /*batch_only=*/true);
}

void AddOutputPositions(TensorTraversalLoops& loops,
                        const model::Region& region,
                        const std::string& batch_name, bool batch_only) {
  const std::string names[] = {"x", "y", batch_name};
  const model::IndexRange* ranges[] = {&region.x, &region.y, &region.batch};
  // With `batch_only` the count starts at 3, which skips x and y but keeps the batch on dimension
  // 3.
  for (int d = batch_only ? 3 : 1; d <= 3; ++d) {
    Loop& loop = AddOver(loops, names[d - 1], IntervalOf(*ranges[d - 1]));
    loop.SetTensorAttribute(kInputSlot, On(d));
    loop.SetTensorAttribute(kOutputSlot, On(d));
    loop.SetTensorAttribute(kPartialSlot, On(d));
  }
}

void Block(TensorTraversalLoops& loops, const std::string& name,
           int32_t factor) {
  KORVEX_CHECK(factor >= 1);
  loops.SplitLoop(loops.FindLoop(name), factor, ".block", false);
}

Loop& Named(TensorTraversalLoops& loops, const std::string& name) {
  return loops.loops[loops.FindLoop(name)];
}

}  // namespace korvex::tiles::compute_internal
