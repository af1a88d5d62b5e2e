/*
 * Works out which output pieces a producer layer computes at one shard position, based on what its
 * planned consumers read there. ShardActivations takes a starting grid, from a special joining
 * consumer if there is one and otherwise from InitialOutputGrid, widens its pieces over the reads
 * of the ordinary consumers, and passes the result through TightenPieceGrid. The regularize, split
 * and merge passes are separate steps that a caller applies to such grids. No state outlives a
 * call, and many steps let the first row and first column stand for the whole grid.
 */
#include "transform/sharding/producer_pieces.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "absl/strings/str_format.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"
#include "support/logging.h"
#include "transform/sharding/span_sequences.h"

namespace korvex::sharding {
namespace {

// In ShardActivations, kModeX yields a single column of pieces that keep the consumer's row spans,
// and kModeY a single row that keeps its column spans.
constexpr int kModeX = 2;
constexpr int kModeY = 3;

// The concatenation or interleave mode of a layer, 0 for other kinds.
int JoinMode(const Layer& layer) {
  if (layer.kind() == layer_kind::kConcatenation) {
    return layer.layer_proto().concatenation().mode();
  }
  if (layer.kind() == layer_kind::kInterleave) {
    return layer.layer_proto().interleave().mode();
  }
  return 0;
}

// A consumer outside the plan is not special whatever its mode, since it has no entry to take
// pieces from.
bool IsSpecialConsumer(const ShardPlan& plan, const Layer& consumer) {
  const int mode = JoinMode(consumer);
  return plan.contains(&consumer) && (mode == kModeX || mode == kModeY);
}

// Integer division truncates toward zero, which is the floor only for non-negative a. The callers
// clamp the result at 0, so a negative start ends up as 0 either way.
int32_t FloorDiv(int32_t a, int32_t b) { return a / b; }

// Spans that are disjoint or only touch give 0, not a negative size, so the product of two
// overlaps is positive only if both axes overlap. The 64-bit result keeps that product from being
// computed in 32 bits.
int64_t OverlapSize(const Span& a, const Span& b) {
  return std::max(0, std::min(a.end(), b.end()) - std::max(a.start, b.start));
}

// Only the first piece of the row is read, so the row must not be empty.
Span RowSpan(const PieceGrid& grid, int32_t i) { return grid[i][0].y; }
Span ColumnSpan(const PieceGrid& grid, int32_t j) { return grid[0][j].x; }

Span HullOf(const std::vector<Span>& spans) {
  Span hull;
  for (const Span& s : spans) SpanHull(hull, s);
  return hull;
}

// Dissolves entry k of a line of `sizes` into its neighbours: `grow(i, s)`
// widens neighbour i by span s.
template <typename Get, typename Grow>
void DissolveInto(int32_t k, int32_t count, const Get& span_of,
                  const Grow& grow) {
  const Span t = span_of(k);
  const int32_t h = t.start;
  const int32_t f = t.size;
  // Testing k == 0 first sends a line of one entry to the check, as it has no neighbour to take
  // the span; the next branch would grow index -1.
  if (k == 0) {
    KORVEX_CHECK(count > 1);
    grow(1, t);
  } else if (k == count - 1) {
    grow(k - 1, t);
  } else {
    // The previous neighbour first gets its surplus over the next one, then half of what remains.
    // With sizes 6 and 2 around a span of 10, d is 4 and g is 4 + 3 = 7, leaving 3 for the next.
    // When the previous one is not larger, the span is halved.
    const int32_t d = span_of(k - 1).size - span_of(k + 1).size;
    const int32_t g0 = std::max(d, 0);
    // A neighbour never takes more than the dissolved span.
    const int32_t g = std::min(g0 + (f - g0) / 2, f);
    if (g != 0) grow(k - 1, Span{h, g});
    if (g != f) grow(k + 1, Span{h + g, f - g});
  }
}

}  // namespace

absl::Status ActivationsTooLarge() {
  return absl::InternalError("Sharding failed: Activations too large");
}

// Row and column counts are minimized independently: consumers reading 2x3 and 4x1 grids give a
// 2x1 grid, with rows from the first and the column from the second. The pieces need not cover
// every read yet; ShardActivations widens them afterwards.
PieceGrid InitialOutputGrid(const ShardPlan& plan, const Layer& layer,
                            int32_t y, int32_t x) {
  const PieceGrid* row_source = nullptr;
  const PieceGrid* column_source = nullptr;
  size_t fewest_rows = std::numeric_limits<int32_t>::max();
  size_t fewest_columns = std::numeric_limits<int32_t>::max();
  for (const Layer* consumer : layer.outputs()) {
    if (!plan.contains(consumer)) continue;
    const PieceGrid& inputs = SpecAt(plan, *consumer, y, x).inputs;
    if (inputs.size() < fewest_rows) {
      fewest_rows = inputs.size();
      row_source = &inputs;
    }
    const size_t columns = inputs.empty() ? 0 : inputs[0].size();
    if (columns < fewest_columns) {
      fewest_columns = columns;
      column_source = &inputs;
    }
  }
  // Fails when no consumer of the layer is in the plan.
  KORVEX_CHECK(row_source != nullptr && column_source != nullptr);
  PieceGrid grid(fewest_rows);
  for (size_t r = 0; r < fewest_rows; ++r) {
    for (size_t c = 0; c < fewest_columns; ++c) {
      ShardPiece piece;
      piece.y = (*row_source)[r][0].y;
      piece.x = (*column_source)[0][c].x;
      grid[r].push_back(piece);
    }
  }
  return grid;
}

absl::StatusOr<PieceGrid> ShardActivations(const ShardPlan& plan,
                                           const Layer& layer, int32_t y,
                                           int32_t x) {
  // The first special consumer in output order decides the shape of the grid.
  const Layer* special = nullptr;
  for (const Layer* consumer : layer.outputs()) {
    if (IsSpecialConsumer(plan, *consumer)) {
      special = consumer;
      break;
    }
  }

  PieceGrid grid;
  if (special == nullptr) {
    grid = InitialOutputGrid(plan, layer, y, x);
  } else {
    const PieceGrid& ci = SpecAt(plan, *special, y, x).inputs;
    const int mode = JoinMode(*special);
    KORVEX_CHECK(mode == kModeX || mode == kModeY);
    KORVEX_CHECK(!ci.empty() && !ci[0].empty());
    Span own_y;
    Span own_x;
    if (special->kind() == layer_kind::kConcatenation) {
      const ShardSpecGrid& entry = plan.at(special);
      const PieceGrid even =
          EvenShardGrid(layer, static_cast<int32_t>(entry.size()),
                        static_cast<int32_t>(entry.at(0).size()));
      own_y = even.at(y).at(x).y;
      own_x = even.at(y).at(x).x;
    } else {
      // The consumer's read range is scaled down by its input count, rounding outwards and staying
      // inside this layer's output. With n = 2 and rows 5 to 13 read, ys is 2 and the end is 7, so
      // own_y has size 5.
      const int32_t n = static_cast<int32_t>(special->inputs().size());
      const int32_t e = ci.back()[0].y.end();
      const int32_t ys = std::max(FloorDiv(ci[0][0].y.start, n), 0);
      own_y = {ys, std::min(CeilDiv(e, n), OutputHeight(layer)) - ys};
      const int32_t ex = ci[0].back().x.end();
      const int32_t xs = std::max(FloorDiv(ci[0][0].x.start, n), 0);
      own_x = {xs, std::min(CeilDiv(ex, n), OutputWidth(layer)) - xs};
    }
    if (mode == kModeY) {
      grid.resize(1);
      for (const ShardPiece& p : ci[0]) {
        ShardPiece piece;
        piece.y = own_y;
        piece.x = p.x;
        grid[0].push_back(piece);
      }
    } else {
      for (const std::vector<ShardPiece>& row : ci) {
        ShardPiece piece;
        piece.y = row[0].y;
        piece.x = own_x;
        grid.push_back({piece});
      }
    }
  }

  for (const Layer* consumer : layer.outputs()) {
    if (!plan.contains(consumer) || consumer == special) continue;
    if (IsSpecialConsumer(plan, *consumer)) continue;
    // Only a grid taken from a special consumer can fail the size test below, because
    // InitialOutputGrid already uses the smallest counts among the planned consumers.
    const PieceGrid& di = SpecAt(plan, *consumer, y, x).inputs;
    const size_t di_columns = di.empty() ? 0 : di[0].size();
    // A grid finer than what this consumer reads cannot take its pieces.
    if (grid.size() > di.size() ||
        (!grid.empty() && grid[0].size() > di_columns)) {
      return ActivationsTooLarge();
    }
    for (const std::vector<ShardPiece>& row : di) {
      for (size_t p = 0; p < di_columns && p < row.size(); ++p) {
        const ShardPiece& piece = row[p];
        if (grid.empty()) return ActivationsTooLarge();
        // Each read goes to the grid piece it overlaps most, the first in row order on ties. For
        // equal columns, a read of rows 3 to 8 against pieces 0 to 4 and 4 to 8 overlaps by 1 and
        // 4, so the second piece grows to 3 to 8.
        int64_t best_area = 0;
        size_t best_row = 0;
        size_t best_column = 0;
        const size_t columns = grid[0].size();
        for (size_t j = 0; j < grid.size(); ++j) {
          for (size_t k = 0; k < columns && k < grid[j].size(); ++k) {
            const int64_t area = OverlapSize(grid[j][k].y, piece.y) *
                                 OverlapSize(grid[j][k].x, piece.x);
            if (area > best_area) {
              best_area = area;
              best_row = j;
              best_column = k;
            }
          }
        }
        // A read that touches no piece is refused rather than stretched to from afar.
        if (best_area <= 0) return ActivationsTooLarge();
        ShardPiece& best = grid[best_row][best_column];
        // The widening takes effect at once, so later reads are matched against the grown piece
        // and the order of consumers can change the result.
        SpanHull(best.y, piece.y);
        SpanHull(best.x, piece.x);
      }
    }
  }
  KORVEX_VLOG(7) << absl::StrFormat("layer: %s, output[%d][%d]\n%s",
                                    layer.name(), y, x,
                                    PieceGridToString(grid));
  TightenPieceGrid(grid);
  KORVEX_VLOG(7) << absl::StrFormat("layer: %s, tightened output[%d][%d]\n%s",
                                    layer.name(), y, x,
                                    PieceGridToString(grid));
  return grid;
}

void TightenPieceGrid(PieceGrid& grid) {
  if (grid.empty() || grid[0].empty()) return;
  std::vector<int32_t> rows =
      RedundantSpans(static_cast<int32_t>(grid.size()),
                     [&](int32_t i) { return RowSpan(grid, i); });
  // Erasing from the highest index down keeps the remaining indices valid: with rows 1 and 3
  // redundant, removing 3 first leaves row 1 in place. This relies on ascending indices.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    grid.erase(grid.begin() + *it);
  }
  if (grid.empty()) return;
  // Columns are judged after the rows are gone, so the spans come from the first surviving row.
  std::vector<int32_t> columns =
      RedundantSpans(static_cast<int32_t>(grid[0].size()),
                     [&](int32_t j) { return ColumnSpan(grid, j); });
  for (auto it = columns.rbegin(); it != columns.rend(); ++it) {
    for (std::vector<ShardPiece>& row : grid) {
      if (*it < static_cast<int32_t>(row.size())) row.erase(row.begin() + *it);
    }
  }
}

// Rebuilds the grid as the cross product of separated row and column spans, so in the result all
// pieces of a row share y and all pieces of a column share x. Its size follows ys and xs, not the
// input grid.
PieceGrid RegularizePieceGrid(const PieceGrid& grid) {
  if (grid.empty() || grid[0].empty()) return {};
  const int32_t rows = static_cast<int32_t>(grid.size());
  std::vector<Span> row_spans;
  for (int32_t i = 0; i < rows; ++i) row_spans.push_back(RowSpan(grid, i));
  const std::vector<Span> ys =
      SeparateOverlaps(rows, HullOf(row_spans).size / (rows + 1),
                       [&](int32_t i) { return row_spans[i]; });
  if (ys.empty()) return {};

  std::vector<Span> column_spans;
  for (const ShardPiece& p : grid[0]) column_spans.push_back(p.x);
  const int32_t columns = static_cast<int32_t>(column_spans.size());
  const std::vector<Span> xs =
      SeparateOverlaps(columns, HullOf(column_spans).size / (columns + 1),
                       [&](int32_t j) { return column_spans[j]; });
  // Columns that are all empty leave nothing to compute, as empty rows do.
  if (xs.empty()) return {};

  PieceGrid result;
  for (const Span& y : ys) {
    std::vector<ShardPiece> row;
    for (const Span& x : xs) {
      ShardPiece piece;
      piece.y = y;
      piece.x = x;
      row.push_back(piece);
    }
    result.push_back(std::move(row));
  }
  return result;
}

void SplitSingleRow(int32_t limit, PieceGrid& grid) {
  if (grid.size() != 1 || grid[0].empty()) return;
  // The upper half keeps the odd row: a height of 7 becomes 4 and 3. The first piece's height is
  // applied to the whole row.
  const int32_t h = grid[0][0].y.size;
  const int32_t h2 = h / 2;
  // One row has no second half: splitting it would leave an empty piece.
  if (h < limit || h2 == 0) return;
  // The lower row is collected apart because appending to the grid inside the loop could
  // reallocate it and invalidate the row being walked.
  std::vector<ShardPiece> second;
  for (ShardPiece& piece : grid[0]) {
    piece.y.size = h - h2;
    ShardPiece lower = piece;
    lower.y = {piece.y.start + (h - h2), h2};
    second.push_back(lower);
  }
  grid.push_back(std::move(second));
}

void SplitSingleColumn(int32_t limit, PieceGrid& grid) {
  if (grid.empty() || grid[0].size() != 1) return;
  const int32_t w = grid[0][0].x.size;
  const int32_t w2 = w / 2;
  if (w < limit || w2 == 0) return;
  for (std::vector<ShardPiece>& row : grid) {
    // Only the first row's length was tested, so the others are brought to one piece here before
    // each gains its right half. A width of 5 becomes 3 and 2.
    row.resize(1);
    row[0].x.size = w - w2;
    ShardPiece right = row[0];
    right.x = {row[0].x.start + (w - w2), w2};
    row.push_back(right);
  }
}

void MergeRedundantPieces(const PieceGrid& inputs, PieceGrid& outputs) {
  // Entries of the two grids are paired by index, so grids of different shape are left untouched.
  if (inputs.size() != outputs.size() || inputs.empty() ||
      inputs[0].size() != outputs[0].size()) {
    return;
  }
  const std::vector<int32_t> rows =
      RedundantSpans(static_cast<int32_t>(inputs.size()),
                     [&](int32_t i) { return inputs[i][0].y; });
  // Redundancy is judged on the inputs, but only the outputs shrink, so the two no longer match by
  // index after a merge. Going backwards with the current count handles runs: if rows 2 and 3 of 4
  // are redundant, row 3 goes into row 2, which is then last and passes both on to row 1.
  for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
    const int32_t k = *it;
    DissolveInto(
        k, static_cast<int32_t>(outputs.size()),
        [&](int32_t i) { return outputs[i][0].y; },
        [&](int32_t i, const Span& s) {
          for (ShardPiece& piece : outputs[i]) SpanHull(piece.y, s);
        });
    outputs.erase(outputs.begin() + k);
  }
  const std::vector<int32_t> columns =
      RedundantSpans(static_cast<int32_t>(inputs[0].size()),
                     [&](int32_t j) { return inputs[0][j].x; });
  // Each row divides a dissolved column by its own neighbours' widths, while the list of columns
  // to drop is the same for all rows.
  for (std::vector<ShardPiece>& row : outputs) {
    for (auto it = columns.rbegin(); it != columns.rend(); ++it) {
      const int32_t k = *it;
      DissolveInto(
          k, static_cast<int32_t>(row.size()),
          [&](int32_t j) { return row[j].x; },
          [&](int32_t j, const Span& s) { SpanHull(row[j].x, s); });
      row.erase(row.begin() + k);
    }
  }
}

}  // namespace korvex::sharding
