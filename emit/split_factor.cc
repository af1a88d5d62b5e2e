/*
 * Decides into how many parts a transfer splits. CanUseMaximum looks at where the slice starts and
 * which dimensions it covers, Select turns that answer into a count, and LargestDividingFactor
 * lowers a count until it divides the contiguous rows. ReachesMaximum combines these for callers
 * that need to know whether the full split applies.
 */
#include "emit/split_factor.h"

#include "model/numeric/integer_helpers.h"
#include "support/check.h"

namespace korvex::emit {
namespace {

using model::BoxInterval;
using model::Extent;

int64_t AllocatedExtent(const model::MemoryBuffer& buffer, int dimension) {
  return Extent(BoxInterval(buffer.allocated().box, dimension));
}

int64_t SliceExtent(const model::MemoryBuffer& buffer, int dimension) {
  return Extent(BoxInterval(buffer.slice().box, dimension));
}

bool SpansDimension(const model::MemoryBuffer& buffer, int dimension) {
  return AllocatedExtent(buffer, dimension) == SliceExtent(buffer, dimension);
}

bool Divides(int64_t value, int32_t count) { return value % count == 0; }

}  // namespace

int32_t LargestDividingFactor(const model::MemoryBuffer& buffer,
                              int32_t count) {
  // A dimension joins the contiguous run while the slice spans the whole
  // allocated extent of the dimension inside it.
  int64_t bytes = int64_t{buffer.element_bytes} * SliceExtent(buffer, 0);
  for (int d = 1; d < 4 && SpansDimension(buffer, d - 1); ++d) {
    bytes *= SliceExtent(buffer, d);
  }
  // A run that ends inside a row still occupies it, hence the rounding up.
  const int64_t rows = model::CeilDivide<int64_t>(bytes, buffer.row_width);
  if (count < 2) return count;
  while (true) {
    if (Divides(rows, count)) return count;
    // Halving 2 or 3 gives 1, which divides everything, so the loop always ends. For 12 rows, 8
    // fails and 4 is returned.
    if (count <= 3) return count / 2;
    count /= 2;
  }
}

bool SplitFactor::CanUseMaximum(const model::MemoryBuffer& buffer) const {
  // With no larger count to choose there is nothing to check, so the offset check below is not
  // reached.
  if (maximum <= minimum) return true;
  const int32_t width = buffer.row_width;
  const int32_t offset = buffer.SliceByteOffset();
  KORVEX_CHECK(offset % width == 0);
  // Parts can start on multiples of the maximum only if the slice's first row is one.
  if (!Divides(int64_t{buffer.StartRow()} + offset / width, maximum)) {
    return false;
  }
  int64_t line = model::CeilDivide<int64_t>(
      int64_t{buffer.element_bytes} * AllocatedExtent(buffer, 0), width);
  const bool single_s1 = SliceExtent(buffer, 1) == 1;
  const bool single_s2 = SliceExtent(buffer, 2) == 1;
  const bool single_s3 = SliceExtent(buffer, 3) == 1;
  if (single_s1 && single_s2 && single_s3) return true;
  if (Divides(line, maximum)) return true;
  // From here on each stride that is no multiple of the maximum must be covered in full, or the
  // next run would start off the grid. Planes of 9 rows with a maximum of 4 pass only when the
  // slice covers them.
  if (!SpansDimension(buffer, 0)) return false;
  if (single_s2 && single_s3) return true;
  line *= AllocatedExtent(buffer, 1);
  if (Divides(line, maximum)) return true;
  if (single_s3) return SpansDimension(buffer, 1);
  if (!SpansDimension(buffer, 1)) return false;
  line *= AllocatedExtent(buffer, 2);
  return Divides(line, maximum) || SpansDimension(buffer, 2);
}

int32_t SplitFactor::Select(const model::MemoryBuffer& buffer) const {
  const int32_t count = CanUseMaximum(buffer) ? maximum : minimum;
  return exact ? count : LargestDividingFactor(buffer, count);
}

int32_t SplitFactor::SelectDivisor(const model::MemoryBuffer& buffer) const {
  return LargestDividingFactor(buffer,
                               CanUseMaximum(buffer) ? maximum : minimum);
}

bool SplitFactor::ReachesMaximum(const model::MemoryBuffer& buffer) const {
  if (!exact) return false;
  // A whole allocation qualifies on the chosen count alone, even when its rows do not divide by
  // it. Other buffers also need the divisor to stay at the maximum.
  if (buffer.IsWholeAllocation() && Select(buffer) == maximum) return true;
  return SelectDivisor(buffer) == maximum;
}

}  // namespace korvex::emit
