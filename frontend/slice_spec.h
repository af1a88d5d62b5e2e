#ifndef KORVEX_FRONTEND_SLICE_SPEC_H_
#define KORVEX_FRONTEND_SLICE_SPEC_H_

// What a SLICE or STRIDED_SLICE node keeps of each axis of its input.

#include <cstdint>
#include <vector>

#include "frontend/converter_state.h"
#include "tflite/node.h"

namespace korvex::frontend {

struct SliceSpec {
  std::vector<int32_t> begin;
  std::vector<int32_t> end;
  std::vector<int32_t> extents;
  std::vector<int32_t> strides;
  int32_t begin_mask = 0;
  int32_t end_mask = 0;
  int32_t shrink_axis_mask = 0;
};

// The kept part of one axis.
struct SliceRange {
  int32_t axis = 0;
  int32_t start = 0;
  int32_t size = 0;
};

// The bounds of a SLICE node (begin and size inputs; a size of -1 runs to
// the end) or of a STRIDED_SLICE node (begin, end and strides inputs and
// its masks). Both read constant inputs only; fatal when they are absent.
SliceSpec SliceSpecOfSlice(const ConverterState& state,
                           const tflite::Node& node);
SliceSpec SliceSpecOfStridedSlice(const ConverterState& state,
                                  const tflite::Node& node);

// The axes the bounds cut (those whose kept part is not the whole axis), in
// increasing order: a start clamped into the axis and the kept count. The
// lists must have equal lengths and every stride must be 1 (fatal).
std::vector<SliceRange> SlicedAxes(const SliceSpec& bounds);

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_SLICE_SPEC_H_
