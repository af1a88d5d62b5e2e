/*
 * Builds the compact forms of a Region by dropping padding and moving the ranges to start at 0,
 * and answers simple questions about the layout of one range.
 */
#include "transform/padding/region_forms.h"

namespace korvex {

using model::IndexRange;
using model::Region;

Region DenseZ(Region region) {
  model::RangeRemovePadding(&region.z);
  return model::RegionShiftToOrigin(&region);
}

Region DenseForm(const Region& region) {
  Region dense = model::RemoveAllPadding(region);
  return model::RegionShiftToOrigin(&dense);
}

bool RangeIsSimple(const IndexRange& range) {
  return !model::RangeFrontIsPadding(range) && !model::RangeIsFragmented(range);
}

IndexRange PeriodOf(const IndexRange& range) {
  IndexRange period = range;
  period.multiplier = 1;
  return period;
}

}  // namespace korvex
