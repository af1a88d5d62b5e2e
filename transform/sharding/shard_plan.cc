/*
 * Provides the arithmetic on spans, the even division of a layer's output into shards, and lookups
 * in the shard plan. A span is a start and a size, with end() exclusive, so neighbouring spans
 * share a boundary without overlapping. EvenShardGrid builds its pieces from these spans, and the
 * text forms serve logging.
 */
#include "transform/sharding/shard_plan.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::sharding {
namespace {

// Shows "-" for a field that is not set, which keeps it distinct from an explicit 0.
std::string PaddingField(bool present, int32_t value) {
  return present ? absl::StrCat(value) : "-";
}

std::string PaddingToString(const model::Padding2dProto& padding) {
  return absl::StrCat(
      "{", PaddingField(padding.has_y_before(), padding.y_before()), ", ",
      PaddingField(padding.has_y_after(), padding.y_after()), ", ",
      PaddingField(padding.has_x_before(), padding.x_before()), ", ",
      PaddingField(padding.has_x_after(), padding.x_after()), "}");
}

// Sizes that differ by at most one, the larger first.
std::vector<Span> EvenSpans(int32_t total, int32_t parts) {
  // Splitting 10 into 4 gives sizes 3, 3, 2, 2 at starts 0, 3, 6, 8. With more parts than
  // positions, the last spans are empty.
  std::vector<Span> spans;
  const int32_t q = total / parts;
  const int32_t r = total % parts;
  int32_t start = 0;
  for (int32_t i = 0; i < parts; ++i) {
    const int32_t size = i < r ? q + 1 : q;
    spans.push_back({start, size});
    start += size;
  }
  return spans;
}

}  // namespace

bool operator==(const Span& a, const Span& b) {
  return a.start == b.start && a.size == b.size;
}

std::string SpanToString(const Span& span) {
  if (span.size < 1) return "[-:-]";
  // Prints the last position inclusively: start 3 and size 4 give [3:6].
  return absl::StrFormat("[%d:%d]", span.start, span.end() - 1);
}

// Disjoint spans give size 0 and not a negative size, so callers can test the result with empty().
Span SpanIntersect(const Span& a, const Span& b) {
  const int32_t start = std::max(a.start, b.start);
  return {start, std::max(0, std::min(a.end(), b.end()) - start)};
}

bool SpansOverlap(const Span& a, const Span& b) {
  return a.start < b.end() && b.start < a.end();
}

Span SpanShift(const Span& span, int32_t delta) {
  return {span.start + delta, span.size};
}

// Empty spans are ignored, as their start would otherwise stretch the hull. A gap is filled: [0,2)
// and [5,6) give [0,6).
void SpanHull(Span& span, const Span& other) {
  if (other.empty()) return;
  if (span.empty()) {
    span = other;
    return;
  }
  const int32_t start = std::min(span.start, other.start);
  span = {start, std::max(span.end(), other.end()) - start};
}

// Integer division truncates, so a remainder adds one: 9 over 2 gives 4 + 1 = 5, while 8 over 2
// stays 4.
int32_t CeilDiv(int32_t a, int32_t b) {
  const int32_t q = a / b;
  return (a % b != 0 && q >= 0) ? q + 1 : q;
}

// Removes from `a` the part shared with `b`: [0,6) cut by [4,10) leaves [0,4), and [4,10) cut by
// [0,6) leaves [6,10). Equal starts leave `a` empty.
Span SpanCut(const Span& a, const Span& b) {
  if (a.end() <= b.start || b.end() <= a.start) return a;
  // Fatal when `b` starts inside `a` and does not reach past its end.
  KORVEX_CHECK(!(b.start > a.start && b.end() <= a.end()));
  if (b.start >= a.start) return {a.start, b.start - a.start};
  return {b.end(), a.end() - b.end()};
}

PieceGrid EvenShardGrid(const Layer& layer, int32_t y_shards,
                        int32_t x_shards) {
  KORVEX_CHECK(y_shards >= 1 && x_shards >= 1);
  const std::vector<Span> ys = EvenSpans(OutputHeight(layer), y_shards);
  const std::vector<Span> xs = EvenSpans(OutputWidth(layer), x_shards);
  // Sets all four fields to 0 explicitly, so they count as present.
  model::Padding2dProto zero;
  zero.set_y_before(0);
  zero.set_y_after(0);
  zero.set_x_before(0);
  zero.set_x_after(0);
  PieceGrid grid(y_shards);
  for (int32_t i = 0; i < y_shards; ++i) {
    for (int32_t j = 0; j < x_shards; ++j) {
      grid[i].push_back({ys[i], xs[j], zero});
    }
  }
  KORVEX_VLOG(5) << absl::StrFormat("layer: %s, output\n%s", layer.name(),
                                    PieceGridToString(grid));
  return grid;
}

std::string PieceGridToString(const PieceGrid& grid) {
  std::string text;
  for (size_t i = 0; i < grid.size(); ++i) {
    for (size_t j = 0; j < grid[i].size(); ++j) {
      const ShardPiece& piece = grid[i][j];
      absl::StrAppendFormat(&text, "shard[%d][%d] = Y%s, X%s, padding = %s\n",
                            i, j, SpanToString(piece.y), SpanToString(piece.x),
                            PaddingToString(piece.padding));
    }
  }
  return text;
}

// The reference points into the plan, which must stay alive and unchanged while it is used. A
// layer without an entry is fatal.
const ShardSpec& SpecAt(const ShardPlan& plan, const Layer& layer, int32_t y,
                        int32_t x) {
  const auto it = plan.find(&layer);
  KORVEX_CHECK(it != plan.end());
  return it->second.at(y).at(x);
}

int32_t OutputHeight(const Layer& layer) {
  return static_cast<int32_t>(model::RangeSize(layer.output_region().y));
}

int32_t OutputWidth(const Layer& layer) {
  return static_cast<int32_t>(model::RangeSize(layer.output_region().x));
}

}  // namespace korvex::sharding
