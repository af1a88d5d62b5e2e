#ifndef KORVEX_TILES_RELAYOUT_NM_WM_RELAYOUT_INFO_H_
#define KORVEX_TILES_RELAYOUT_NM_WM_RELAYOUT_INFO_H_

#include <cstdint>
#include <optional>
#include <string>

#include "absl/strings/string_view.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "model/shapes/region.h"
#include "model/shapes/region_2d.h"

// Whether a tensor that a loop nest reads from narrow memory can be laid
// out in wide-memory rows of cells instead, and where every element goes:
// one ten-dimensional shape (one slot per loop, the innermost loop in slot
// 9) with a narrow-memory and a wide-memory box over it.

namespace korvex::tiles {

struct NmWmRelayoutInfo {
  // The ten ranges; its own box stays unset.
  model::RelayoutRecord shape;
  model::StridedBoxND nm_layout;
  model::StridedBoxND wm_layout;
};

// "Relayout info: shape %s, nm layout %s, wm layout %s".
std::string NmWmRelayoutInfoToString(const NmWmRelayoutInfo& info);

// The relayout of `nm_region` (its box is the narrow-memory layout) as the
// innermost loops of `compute_loops` that carry tensor attribute
// `attribute` walk it, into wide-memory rows of `total_cells` cells of
// `elements_per_cell` elements, `valid_cells` consecutive cells per block
// of `cell_dimension`. Absent when a stride or the innermost z loop is not
// aligned to a cell. Broken contracts (an unset layout, a z stride other
// than 1, no loop of the cell dimension or of z) are fatal.
std::optional<NmWmRelayoutInfo> FindNmToWmRelayoutInfo(
    const model::Region& nm_region, const TensorTraversalLoops& compute_loops,
    int attribute, int cell_dimension, int32_t total_cells, int32_t valid_cells,
    int32_t elements_per_cell);

// The info of an already tiled and ordered nest of one to ten loops: loop
// `row_loop` (above 1) steps one whole wide-memory row, and from the
// synchronising loop outward every wide-memory stride starts a new row.
NmWmRelayoutInfo BuildNmWmRelayoutInfo(const model::Region& nm_region,
                                       const TensorTraversalLoops& loops,
                                       int attribute, int row_loop,
                                       int32_t total_cells,
                                       int32_t elements_per_cell);

// The innermost loops up to, not including, the first that does not carry
// `slot`; alternate ends that would point past them are dropped.
TensorTraversalLoops TruncateFlattened(const TensorTraversalLoops& loops,
                                       int slot);

// Makes the named loop the innermost, the others keeping their order.
TensorTraversalLoops& MoveLoopToInnermost(TensorTraversalLoops& loops,
                                          absl::string_view name);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_RELAYOUT_NM_WM_RELAYOUT_INFO_H_
