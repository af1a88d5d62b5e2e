#ifndef KORVEX_TRANSFORM_SHARDING_SPAN_SEQUENCES_H_
#define KORVEX_TRANSFORM_SHARDING_SPAN_SEQUENCES_H_

// Operations on the rows (y spans) or columns (x spans) of a piece grid,
// read as a sequence of spans in increasing position through an accessor,
// so that one implementation serves rows and columns of any grid.

#include <cstdint>
#include <functional>
#include <vector>

#include "transform/sharding/shard_plan.h"

namespace korvex::sharding {

using SpanAt = std::function<Span(int32_t)>;

// Removes double coverage between neighbours: an overlap of at most `limit`
// stays in both neighbours as a halo, a larger one becomes a span of its own
// computed once. `n` is at least 1.
std::vector<Span> SeparateOverlaps(int32_t n, int32_t limit,
                                   const SpanAt& span_at);

// Indices, ascending, of the spans that the overlaps of the others cover
// exactly; of two spans that cover each other only the first is reported.
std::vector<int32_t> RedundantSpans(int32_t n, const SpanAt& span_at);

}  // namespace korvex::sharding

#endif  // KORVEX_TRANSFORM_SHARDING_SPAN_SEQUENCES_H_
