/*
 * Brings the constant operands of a SLICE or STRIDED_SLICE node into one form and works out which
 * axes are cut. The two readers each fill a SliceSpec: one turns sizes into ends, the other copies
 * ends, strides and masks as they stand. SlicedAxes then resolves masks, negative indices and
 * out-of-range bounds against the extents.
 */
#include "frontend/slice_spec.h"

#include <algorithm>
#include <limits>

#include "frontend/op_support.h"
#include "support/check.h"
#include "tflite/schema_generated.h"

namespace korvex::frontend {
namespace {

namespace schema = tflite::schema;

const tflite::Tensor& ConstantInput(const ConverterState& state,
                                    const tflite::Node& node, int i) {
  const tflite::Tensor* tensor = state.input(node, i);
  // Relies on Fatal not returning, since the pointer is dereferenced right after.
  if (tensor == nullptr || !tensor->is_constant()) {
    Fatal("A slice bound is not a constant.");
  }
  return *tensor;
}

}  // namespace

SliceSpec SliceSpecOfSlice(const ConverterState& state,
                           const tflite::Node& node) {
  const tflite::Tensor& data = *CheckNotNull(state.input(node, 0), "data");
  SliceSpec bounds;
  bounds.extents = data.dims;
  bounds.begin = TensorDataToIntVector(ConstantInput(state, node, 1));
  const std::vector<int32_t> size =
      TensorDataToIntVector(ConstantInput(state, node, 2));
  KORVEX_CHECK(size.size() == bounds.begin.size());
  KORVEX_CHECK(bounds.extents.size() == bounds.begin.size());
  for (size_t i = 0; i < size.size(); ++i) {
    // In 64 bits, then clamped: the end is clamped into the axis anyway.
    const int64_t end = int64_t{bounds.begin[i]} + size[i];
    // A size of -1 has to be tested first, or it would be added as a number. On an axis of 10 with
    // begin 2, size 3 ends at 5 and size -1 ends at 10.
    bounds.end.push_back(size[i] == -1
                             ? bounds.extents[i]
                             : static_cast<int32_t>(std::clamp<int64_t>(
                                   end, std::numeric_limits<int32_t>::min(),
                                   std::numeric_limits<int32_t>::max())));
  }
  bounds.strides.assign(bounds.begin.size(), 1);
  return bounds;
}

SliceSpec SliceSpecOfStridedSlice(const ConverterState& state,
                                  const tflite::Node& node) {
  const tflite::Tensor& data = *CheckNotNull(state.input(node, 0), "data");
  const auto& options =
      node.BuiltinOptionsOrDefault<schema::StridedSliceOptions>();
  SliceSpec bounds;
  bounds.extents = data.dims;
  bounds.begin = TensorDataToIntVector(ConstantInput(state, node, 1));
  bounds.end = TensorDataToIntVector(ConstantInput(state, node, 2));
  // List lengths are not compared here; SlicedAxes checks them before indexing.
  bounds.strides = TensorDataToIntVector(ConstantInput(state, node, 3));
  bounds.begin_mask = options.begin_mask();
  bounds.end_mask = options.end_mask();
  bounds.shrink_axis_mask = options.shrink_axis_mask();
  return bounds;
}

std::vector<SliceRange> SlicedAxes(const SliceSpec& bounds) {
  const size_t rank = bounds.extents.size();
  KORVEX_CHECK(bounds.begin.size() == rank && bounds.end.size() == rank &&
               bounds.strides.size() == rank);
  std::vector<SliceRange> sliced;
  for (size_t i = 0; i < rank; ++i) {
    KORVEX_CHECK(bounds.strides[i] == 1);
    const int32_t n = bounds.extents[i];
    // Bit i of each mask belongs to axis i.
    const int32_t bit = int32_t{1} << i;
    int32_t start = 0;
    if ((bounds.begin_mask & bit) == 0) {
      start = bounds.begin[i];
      if (start < 0) start += n;
      // On an axis of 10, -3 becomes 7 and 12 becomes 9. The inner max keeps the upper limit from
      // falling below 0 on an empty axis.
      start = std::clamp(start, 0, std::max(n - 1, 0));
    }
    int32_t stop = n;
    if ((bounds.end_mask & bit) == 0) {
      if ((bounds.shrink_axis_mask & bit) != 0) {
        // A shrunk axis keeps one element, and its given end is ignored.
        stop = start + 1;
      } else {
        stop = bounds.end[i];
        if (stop < 0) stop += n;
      }
      stop = std::clamp(stop, 0, n);
    }
    KORVEX_CHECK(stop - start <= n);
    // Begin 2 and end 5 of 10 give start 2, size 3; 0 to 10 adds nothing.
    if (stop - start != n) {
      sliced.push_back({static_cast<int32_t>(i), start, stop - start});
    }
  }
  return sliced;
}

}  // namespace korvex::frontend
