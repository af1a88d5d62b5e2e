/*
 * Converts axes between counting from the front and counting from the end, and tells which lie
 * before the last three; all but the plain range test end the process on an invalid axis.
 */
#include "mlir/layer/ir/axis_helpers.h"

#include "absl/strings/str_cat.h"
#include "support/check.h"

namespace mlir::veltran_layer {
namespace {

void CheckAxis(int32_t axis, int32_t rank, const char* helper) {
  if (!IsValidAxis(axis, rank))
    korvex::Fatal(absl::StrCat(helper, ": axis ", axis,
                               " outside [-rank, rank) for rank ", rank));
}

}  // namespace

bool IsValidAxis(int32_t axis, int32_t rank) {
  // Rank 0 leaves the range empty, so no axis is valid.
  return -rank <= axis && axis < rank;
}

int32_t NormalizeAxis(int32_t axis, int32_t rank) {
  CheckAxis(axis, rank, "NormalizeAxis");
  return axis < 0 ? axis + rank : axis;
}

int32_t ToNegativeAxis(int32_t axis, int32_t rank) {
  CheckAxis(axis, rank, "ToNegativeAxis");
  return axis < 0 ? axis : axis - rank;
}

bool IsOuterAxis(int32_t axis, int32_t rank) {
  int32_t normalized = NormalizeAxis(axis, rank);
  // Rank 5 gives the limit 1: axes 0 and 1 are outer, 2 is not.
  return rank > 3 && normalized <= rank - 4;
}

}  // namespace mlir::veltran_layer
