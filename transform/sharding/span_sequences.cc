#include "transform/sharding/span_sequences.h"

#include <algorithm>

#include "absl/strings/str_format.h"
#include "support/logging.h"

namespace korvex::sharding {
namespace {

// The overlap of two spans, its size 0 when they are apart.
Span Overlap(const Span& a, const Span& b) {
  const int32_t start = std::max(a.start, b.start);
  return {start, std::max(0, std::min(a.end(), b.end()) - start)};
}

}  // namespace

std::vector<Span> SeparateOverlaps(int32_t n, int32_t limit,
                                   const SpanAt& span_at) {
  std::vector<Span> result;
  Span prev{0, 0};
  for (int32_t i = 0; i + 1 < n; ++i) {
    Span cur = span_at(i);
    Span ov = Overlap(cur, span_at(i + 1));
    if (ov.size > limit) {
      cur.size -= ov.size;
    } else {
      ov.size = 0;
    }
    const Span pre = Overlap(cur, prev);
    if (pre.size > 0) {
      cur.start += pre.size;
      cur.size -= pre.size;
    }
    if (cur.size == 0) {
      const int32_t t =
          std::min(ov.end(), prev.end()) - std::max(prev.start, ov.start);
      if (t > 0) {
        ov.start += t;
        ov.size -= t;
      }
    }
    KORVEX_VLOG(7) << absl::StrFormat(
        "index = %d, pre_overlap = %s, curr_range = %s, post_overlap = %s", i,
        SpanToString(pre), SpanToString(cur), SpanToString(ov));
    if (cur.size > 0) result.push_back(cur);
    if (ov.size > 0) result.push_back(ov);
    prev = ov;
  }
  Span last = span_at(n - 1);
  const int32_t t =
      std::min(last.end(), prev.end()) - std::max(prev.start, last.start);
  if (t > 0) {
    last.start += t;
    last.size -= t;
  }
  if (last.size > 0) result.push_back(last);
  return result;
}

std::vector<int32_t> RedundantSpans(int32_t n, const SpanAt& span_at) {
  std::vector<int32_t> result;
  for (int32_t i = 0; i < n; ++i) {
    const Span r = span_at(i);
    bool has_cover = false;
    Span cover;
    std::vector<int32_t> covering;
    for (int32_t j = 0; j < n; ++j) {
      if (j == i) continue;
      const Span o = Overlap(r, span_at(j));
      if (o.size <= 0) continue;
      if (!has_cover) {
        cover = o;
        has_cover = true;
      } else if (o.start == cover.end() ||
                 (o.start < cover.end() && o.end() > cover.start)) {
        SpanHull(cover, o);
      }
      covering.push_back(j);
      if (cover == r) {
        const bool covered_by_reported =
            std::any_of(covering.begin(), covering.end(), [&](int32_t k) {
              return std::find(result.begin(), result.end(), k) != result.end();
            });
        if (!covered_by_reported) result.push_back(i);
        break;
      }
    }
  }
  return result;
}

}  // namespace korvex::sharding
