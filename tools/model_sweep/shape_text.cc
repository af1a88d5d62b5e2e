/*
 * Multiplies out a shape's extents in 64 bits and prints them in brackets; an empty shape counts 1
 * and prints "[]".
 */
#include "tools/model_sweep/shape_text.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"

namespace korvex::model_sweep {

int64_t Elements(const std::vector<int32_t>& shape) {
  int64_t count = 1;
  for (int32_t d : shape) count *= d;
  return count;
}

std::string ShapeText(const std::vector<int32_t>& shape) {
  return absl::StrCat("[", absl::StrJoin(shape, ","), "]");
}

}  // namespace korvex::model_sweep
