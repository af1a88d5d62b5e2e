#include "executable/tensor_layout.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "support/check.h"

namespace korvex::executable {
namespace {

int64_t Extent(const format::Range& range) {
  return int64_t{range.end()} - range.start() + 1;
}

}  // namespace

TensorLayoutRecord MakeTensorLayout(std::vector<format::Range> shape) {
  TensorLayoutRecord layout;
  layout.stride.resize(shape.size());
  int64_t product = 1;
  for (size_t i = shape.size(); i-- > 0;) {
    layout.stride[i] = static_cast<int32_t>(product);
    product *= Extent(shape[i]);
  }
  layout.shape = std::move(shape);
  return layout;
}

int32_t TensorLayoutElementCount(const TensorLayoutRecord& layout) {
  const auto fail = [&layout]() {
    Fatal("Invalid tensor layout: " + TensorLayoutToString(layout));
  };
  const std::vector<format::Range>& shape = layout.shape;
  if (shape.empty() || layout.stride.size() != shape.size()) fail();
  for (const format::Range& range : shape) {
    if (range.end() < range.start()) fail();
  }
  for (size_t j = 1; j < shape.size(); ++j) {
    if (layout.stride[j - 1] < Extent(shape[j]) * layout.stride[j]) fail();
  }
  return static_cast<int32_t>(Extent(shape[0]) * layout.stride[0]);
}

std::string TensorLayoutToString(const TensorLayoutRecord& layout) {
  std::string text = "shape=";
  for (const format::Range& range : layout.shape) {
    absl::StrAppend(&text, "[", range.start(), ":", range.end(), "]");
  }
  absl::StrAppend(&text, ",stride=", absl::StrJoin(layout.stride, "/"));
  return text;
}

int32_t BytesPerElement(int32_t code) {
  static constexpr int32_t kBytes[] = {1, 2, 4, 2, 2, 4, 1, 1, 1, 2};
  // The table ends at 9; a larger code would read past it.
  KORVEX_CHECK(code >= 0 && code <= 9);
  return kBytes[code];
}

}  // namespace korvex::executable
