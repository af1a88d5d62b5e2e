#ifndef KORVEX_MEMORY_PLANNER_SUPPORT_H_
#define KORVEX_MEMORY_PLANNER_SUPPORT_H_

// Small pieces the memory planner's steps share: box arithmetic, region
// sizes, data types of layers and the checked divisions of the planning
// rules.

#include <cstdint>
#include <vector>

#include "config/chip_config.pb.h"
#include "model/layers/layer.h"
#include "model/layers/layer_predicates.h"
#include "model/numeric/integer_helpers.h"
#include "model/schema/data_type_width.h"
#include "model/schema/layer_model.pb.h"
#include "model/shapes/memory_buffer.h"
#include "model/shapes/region.h"
#include "model/shapes/tensor_layout.h"

namespace korvex {

// Every interval [0:0].
model::TensorBox ZeroBox();
// Every interval {0, -1}.
model::TensorBox EmptyBox();
bool AnyIntervalEmpty(const model::TensorBox& box);
// The five intervals compared one by one (two empty intervals are equal).
bool SameIntervals(const model::TensorBox& a, const model::TensorBox& b);
// Per-interval hull; an empty interval on one side yields the other.
model::TensorBox BoxHull(const model::TensorBox& a, const model::TensorBox& b);
// The product of the five extents (0 when one is empty).
int64_t BoxElementCount(const model::TensorBox& box);

int32_t ZSize(const model::Region& region);
int32_t XSize(const model::Region& region);
int32_t YSize(const model::Region& region);
int32_t BatchSize(const model::Region& region);
// [0 : n - 1].
model::Interval Whole(int32_t n);

// The layer's output data type, fatal at 6 or more.
int32_t DataTypeOf(const Layer& layer);
// The layer itself when it is a source, otherwise its first input.
const Layer& SourceOf(const Layer& layer);

using model::CeilDivide;
using model::ExactDivide;
using model::FloorDivide;
// `value` rounded up to a multiple of `step`.
int32_t RoundUp(int32_t value, int32_t step);

// The output rows (or columns) of a window with anchors offset + stride x
// index whose anchor lies in the input interval `s` (of `size` outputs).
model::Interval WindowOutputs(const model::Interval& s, int32_t offset,
                              int32_t stride, int32_t size);
// The input rows read from the first such anchor to the end of `s`.
model::Interval WindowInputs(const model::Interval& s, int32_t offset,
                             int32_t stride);

// Whether a REDUCTION's dimension list holds `dimension` (1 z, 2 x, 3 y).
bool ReducesDimension(const Layer& layer, int32_t dimension);
// Whether a BROADCAST's dimension list holds the value.
bool BroadcastsAlong(const Layer& layer, int32_t dimension);
// The mode of a z, x or y CONCATENATION, SLICE, DYNAMIC_SLICE or
// INTERLEAVE (1 z, 2 x, 3 y); 0 for other kinds.
int32_t AxisOf(const Layer& layer);
// The index of the layer among `layers`; fatal when absent.
int32_t IndexIn(const std::vector<Layer*>& layers, const Layer* layer);
// The consumer whose buffer the layer's output lives in when that is a z
// concatenation or a padding: the first such consumer, as the buffer owner
// search takes it; null otherwise.
const Layer* SharedBufferConsumer(const Layer& layer);
// The layer through which the layer's buffer enters a z-concatenation
// chain: the last of the paddings it lives in, or the layer itself.
const Layer& ConcatChainEntry(const Layer& layer);

}  // namespace korvex

#endif  // KORVEX_MEMORY_PLANNER_SUPPORT_H_
