#include "frontend/slice_spec.h"

#include <algorithm>

#include "frontend/op_support.h"
#include "support/check.h"

namespace korvex::frontend {
namespace {

namespace schema = tflite::schema;

const tflite::Tensor& ConstantInput(const ConverterState& state,
                                    const tflite::Node& node, int i) {
  const tflite::Tensor* tensor = state.input(node, i);
  if (tensor == nullptr || !tensor->is_constant()) {
    Fatal("A slice bound is not a constant.");
  }
  return *tensor;
}

}  // namespace

SliceSpec SliceSpecOfSlice(const ConverterState& state,
                           const tflite::Node& node) {
  const tflite::Tensor& data = *CheckNotNull(state.input(node, 0), "data");
  SliceSpec spec;
  spec.extents = data.dims;
  spec.begin = TensorDataToIntVector(ConstantInput(state, node, 1));
  const std::vector<int32_t> size =
      TensorDataToIntVector(ConstantInput(state, node, 2));
  KORVEX_CHECK(size.size() == spec.begin.size());
  KORVEX_CHECK(spec.extents.size() == spec.begin.size());
  for (size_t i = 0; i < size.size(); ++i) {
    spec.end.push_back(size[i] == -1 ? spec.extents[i]
                                     : spec.begin[i] + size[i]);
  }
  spec.strides.assign(spec.begin.size(), 1);
  return spec;
}

SliceSpec SliceSpecOfStridedSlice(const ConverterState& state,
                                  const tflite::Node& node) {
  const tflite::Tensor& data = *CheckNotNull(state.input(node, 0), "data");
  const auto& options =
      node.BuiltinOptionsOrDefault<schema::StridedSliceOptions>();
  SliceSpec spec;
  spec.extents = data.dims;
  spec.begin = TensorDataToIntVector(ConstantInput(state, node, 1));
  spec.end = TensorDataToIntVector(ConstantInput(state, node, 2));
  spec.strides = TensorDataToIntVector(ConstantInput(state, node, 3));
  spec.begin_mask = options.begin_mask();
  spec.end_mask = options.end_mask();
  spec.shrink_axis_mask = options.shrink_axis_mask();
  return spec;
}

std::vector<SliceRange> SlicedAxes(const SliceSpec& spec) {
  const size_t rank = spec.extents.size();
  KORVEX_CHECK(spec.begin.size() == rank && spec.end.size() == rank &&
               spec.strides.size() == rank);
  std::vector<SliceRange> sliced;
  for (size_t i = 0; i < rank; ++i) {
    KORVEX_CHECK(spec.strides[i] == 1);
    const int32_t n = spec.extents[i];
    const int32_t bit = int32_t{1} << i;
    int32_t start = 0;
    if ((spec.begin_mask & bit) == 0) {
      start = spec.begin[i];
      if (start < 0) start += n;
      start = std::clamp(start, 0, std::max(n - 1, 0));
    }
    int32_t stop = n;
    if ((spec.end_mask & bit) == 0) {
      if ((spec.shrink_axis_mask & bit) != 0) {
        stop = start + 1;
      } else {
        stop = spec.end[i];
        if (stop < 0) stop += n;
      }
      stop = std::clamp(stop, 0, n);
    }
    KORVEX_CHECK(stop - start <= n);
    if (stop - start != n) {
      sliced.push_back({static_cast<int32_t>(i), start, stop - start});
    }
  }
  return sliced;
}

}  // namespace korvex::frontend
