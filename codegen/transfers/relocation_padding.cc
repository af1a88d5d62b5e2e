// Where relocation writes padding: the halo slots that lie outside every
// tile's output.

#include <algorithm>
#include <vector>

#include "absl/strings/str_format.h"
#include "codegen/transfers/relocation.h"
#include "codegen/transfers/relocation_boxes.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

using model::Interval;
using model::TensorLayout;

// Everything of `inner` lies in `outer`; an empty `inner` lies anywhere.
bool Inside(const Interval& inner, const Interval& outer) {
  if (inner.empty()) return true;
  // Interval ends are inclusive, so {4, 7} lies in {4, 7} but {4, 8} does not. A non-empty `inner`
  // never lies in an empty `outer`.
  return !outer.empty() && outer.first <= inner.first &&
         inner.last <= outer.last;
}

// Builds one merged box per row (`by_row`) or per column. Each entry starts as a default layout
// and grows by one merge per tile; the first merge that fails, such as boxes of different batches,
// ends the whole call with that error.
absl::StatusOr<std::vector<TensorLayout>> Unions(
    int32_t outer, int32_t inner, bool by_row,
    const std::function<TensorLayout(int32_t, int32_t)>& box_at) {
  std::vector<TensorLayout> unions(outer);
  for (int32_t i = 0; i < outer; ++i) {
    for (int32_t j = 0; j < inner; ++j) {
      // `box_at` takes (row, column) in both modes, so the indices swap when the outer loop runs
      // over columns.
      const TensorLayout box = by_row ? box_at(i, j) : box_at(j, i);
      KORVEX_ASSIGN_OR_RETURN(unions[i],
                              model::MergeTensorLayouts(unions[i], box));
    }
  }
  return unions;
}

}  // namespace

absl::StatusOr<std::vector<TensorLayout>> RowRegionUnions(
    const ModelCodeGenerator& context, const LayerTileInfo& tile_info,
    const RelocationBoxOf& box_of) {
  const RelocationGridShape shape = GridShape(context, tile_info);
  return Unions(
      shape.rows, shape.columns, /*by_row=*/true,
      [&](int32_t r, int32_t c) { return box_of(tile_info.rows[r][c]); });
}

// Merges the tiles' output slices down each column, while RowRegionUnions merges whatever box its
// caller selects.
absl::StatusOr<std::vector<TensorLayout>> ColumnRegionUnions(
    const ModelCodeGenerator& context, const LayerTileInfo& tile_info,
    const RelocationBufferOf& buffer_of) {
  const RelocationGridShape shape = GridShape(context, tile_info);
  return Unions(shape.columns, shape.rows, /*by_row=*/false,
                [&](int32_t r, int32_t c) {
                  return buffer_of(tile_info.rows[r][c]).slice();
                });
}

// Compares the union of all required boxes with the union of all outputs and hands out what sticks
// out on each side. From the outermost tiles that matter, a walk goes towards the grid's edge and
// gives each tile the part its allocation reaches. Only slots that receive padding are written, so
// other slots keep what the caller put there. `grid` must already have the table's rows and
// columns.
absl::Status PlanRelocationPadding(const ModelCodeGenerator& context,
                                   const LayerTileInfo& tile_info,
                                   const RelocationBufferOf& buffer_of,
                                   const RelocationBoxOf& required_of,
                                   RelocationGrid& grid,
                                   RelocationUnions* unions) {
  const RelocationGridShape shape = GridShape(context, tile_info);
  const int32_t rows = shape.rows;
  const int32_t columns = shape.columns;
  KORVEX_ASSIGN_OR_RETURN(const std::vector<TensorLayout> row_required,
                          RowRegionUnions(context, tile_info, required_of));
  // Each tile's buffer is read once: its output box and its allocation.
  std::vector<TensorLayout> outputs;
  std::vector<model::TensorBox> allocations;
  outputs.reserve(static_cast<size_t>(rows) * columns);
  allocations.reserve(static_cast<size_t>(rows) * columns);
  for (int32_t r = 0; r < rows; ++r) {
    for (int32_t c = 0; c < columns; ++c) {
      const model::MemoryBuffer buffer = buffer_of(tile_info.rows[r][c]);
      outputs.push_back(buffer.slice());
      allocations.push_back(buffer.allocated().box);
    }
  }
  // Both vectors are row-major: with 4 columns, tile (2, 1) is at 2 * 4 + 1 = 9.
  auto output = [&](int32_t r, int32_t c) -> const TensorLayout& {
    return outputs[static_cast<size_t>(r) * columns + c];
  };
  const auto output_at = [&](int32_t r, int32_t c) { return output(r, c); };
  KORVEX_ASSIGN_OR_RETURN(const std::vector<TensorLayout> row_output,
                          Unions(rows, columns, /*by_row=*/true, output_at));
  KORVEX_ASSIGN_OR_RETURN(const std::vector<TensorLayout> column_output,
                          Unions(columns, rows, /*by_row=*/false, output_at));
  KORVEX_ASSIGN_OR_RETURN(const TensorLayout need,
                          model::MergeTensorBoxList(row_required));
  KORVEX_ASSIGN_OR_RETURN(const TensorLayout out,
                          model::MergeTensorBoxList(row_output));
  // Filled before the early returns below, so a caller gets the unions even when there is no
  // padding to plan.
  if (unions != nullptr) *unions = {row_required, column_output};
  const model::TensorBox& n = need.box;
  const model::TensorBox& o = out.box;
  // Only x and y decide; a required z range beyond the outputs marks no slot.
  if (Inside(n.x, o.x) && Inside(n.y, o.y)) return absl::OkStatus();
  // Padding is placed beside the outputs; without any there is no side.
  if (o.empty()) return absl::OkStatus();

  // The tiles whose outputs meet the required union bound the walks.
  int32_t min_row = rows, max_row = -1, min_column = columns, max_column = -1;
  // With an empty required z the search is skipped, which leaves `max_row` at -1 and selects the
  // fallback below.
  if (!n.z.empty()) {
    for (int32_t r = 0; r < rows; ++r) {
      for (int32_t c = 0; c < columns; ++c) {
        if (!Overlap(output(r, c), need)) continue;
        min_row = std::min(min_row, r);
        max_row = std::max(max_row, r);
        min_column = std::min(min_column, c);
        max_column = std::max(max_column, c);
      }
    }
  }
  // With no such tile each walk starts at the grid's edge and crosses it.
  if (max_row < 0) {
    // The upward and leftward walks then begin at the last row and column, the downward and
    // rightward ones at 0, so no tile is passed by.
    min_row = rows - 1;
    max_row = 0;
    min_column = columns - 1;
    max_column = 0;
  }
  auto allocated = [&](int32_t r, int32_t c) {
    return allocations[static_cast<size_t>(r) * columns + c];
  };

  if (n.y.first < o.y.first) {
    for (int32_t c = 0; c < columns; ++c) {
      // The slot takes its columns from this union, so a column without output has no extent to
      // fill.
      if (column_output[c].box.empty()) continue;
      // `j` is the lowest row still unfilled. If outputs start at 0, -3 is required and
      // allocations start at -1 (row 1) and -3 (row 0), row 1 gets {-1, -1}, `j` becomes -2 and
      // row 0 gets {-3, -2}.
      int32_t j = o.y.first - 1;
      for (int32_t r = min_row; r >= 0; --r) {
        const model::TensorBox a = allocated(r, c);
        const int32_t w = std::max(a.y.first, n.y.first);
        // This allocation does not reach up to the unfilled rows, so they stay for a tile further
        // up. Only the upper edge is compared here; CheckPaddingInTileBuffers tests the finished
        // slot against the whole allocation.
        if (j < w) continue;
        HaloSlot& slot = grid[r][c].above;
        // Copying the column's union makes the slot span the whole column's output, even on a tile
        // whose own output is narrower or empty.
        slot.box = column_output[c];
        slot.box.box.y = {w, j};
        slot.fill = true;
        if (n.y.first >= a.y.first) break;
        j = a.y.first - 1;
      }
    }
  }
  if (o.y.last < n.y.last) {
    for (int32_t c = 0; c < columns; ++c) {
      if (column_output[c].box.empty()) continue;
      // Mirror of the walk above, with `k` the first unfilled row. For outputs ending at 7 and
      // rows 8 to 9 required, a tile allocated 0 to 3 gives e = 3 and is skipped; one allocated 4
      // to 9 gets {8, 9}.
      int32_t k = o.y.last + 1;
      for (int32_t r = max_row; r < rows; ++r) {
        const model::TensorBox a = allocated(r, c);
        const int32_t e = std::min(a.y.last, n.y.last);
        if (e < k) continue;
        HaloSlot& slot = grid[r][c].below;
        slot.box = column_output[c];
        slot.box.box.y = {k, e};
        slot.fill = true;
        if (a.y.last >= n.y.last) break;
        k = a.y.last + 1;
      }
    }
  }
  if (o.x.last < n.x.last) {
    for (int32_t r = 0; r < rows; ++r) {
      if (row_required[r].box.empty()) continue;
      int32_t k = o.x.last + 1;
      for (int32_t c = max_column; c < columns; ++c) {
        const model::TensorBox a = allocated(r, c);
        const int32_t e = std::min(a.x.last, n.x.last);
        if (e < k) continue;
        HaloSlot& slot = grid[r][c].right;
        slot.box = output(r, c);
        slot.box.box.x = {k, e};
        // Taking the row's required rows, not the output's, covers the corners: with outputs from
        // y 0 and a border row at -1, the right slot spans {-1, 3}, while the slot above stops at
        // the output's last column.
        slot.box.box.y = row_required[r].box.y;
        slot.fill = true;
        if (a.x.last >= n.x.last) break;
        k = a.x.last + 1;
      }
    }
  }
  if (n.x.first < o.x.first) {
    for (int32_t r = 0; r < rows; ++r) {
      if (row_required[r].box.empty()) continue;
      int32_t k = o.x.first - 1;
      for (int32_t c = min_column; c >= 0; --c) {
        const model::TensorBox a = allocated(r, c);
        const int32_t d = std::max(a.x.first, n.x.first);
        // The allocation ends short of the unfilled columns on the left, so `k` is kept for the
        // next tile.
        if (k < d) continue;
        HaloSlot& slot = grid[r][c].left;
        slot.box = output(r, c);
        slot.box.box.x = {d, k};
        slot.box.box.y = row_required[r].box.y;
        slot.fill = true;
        if (n.x.first >= a.x.first) break;
        k = a.x.first - 1;
      }
    }
  }
  return absl::OkStatus();
}

// Run on a planned grid, this reports the first fill slot that its tile's allocation does not
// contain. Slots without `fill` are ignored, and `tile_info` needs a tile for each grid entry.
absl::Status CheckPaddingInTileBuffers(const LayerTileInfo& tile_info,
                                       const RelocationBufferOf& buffer_of,
                                       const RelocationGrid& grid) {
  for (size_t r = 0; r < grid.size(); ++r) {
    for (size_t c = 0; c < grid[r].size(); ++c) {
      const model::MemoryBuffer buffer = buffer_of(tile_info.rows[r][c]);
      const model::TensorBox& allocated = buffer.allocated().box;
      const TileRelocation& t = grid[r][c];
      for (const HaloSlot* slot : {&t.above, &t.below, &t.left, &t.right}) {
        if (!slot->fill || slot->box.box.empty()) continue;
        // A tile whose allocation has zero volume is passed over without the containment test.
        if (model::Volume(allocated) != 0 &&
            !model::StridedBoxContains(allocated, slot->box.box)) {
          return absl::FailedPreconditionError(absl::StrFormat(
              "padding (%s) outside the buffer (%s) of tile [%d][%d]",
              model::TensorBoxToString(slot->box.box),
              model::TensorBoxToString(allocated), r, c));
        }
      }
    }
  }
  return absl::OkStatus();
}

}  // namespace korvex::codegen
