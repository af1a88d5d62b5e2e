#ifndef KORVEX_TRANSFORM_PADDING_REGION_FORMS_H_
#define KORVEX_TRANSFORM_PADDING_REGION_FORMS_H_

// The Region forms the padding phases ask a producer for, and the shape
// tests they make on one range.

#include "model/shapes/index_range.h"
#include "model/shapes/region.h"

namespace korvex {

// The Region without its z padding, every range moved to start at 0.
model::Region DenseZ(model::Region region);
// The Region without any padding, every range moved to start at 0.
model::Region DenseForm(const model::Region& region);
// No padding in front and none between valid runs, no repetition.
bool RangeIsSimple(const model::IndexRange& range);
// One period of the range: its segments with multiplier 1.
model::IndexRange PeriodOf(const model::IndexRange& range);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_PADDING_REGION_FORMS_H_
