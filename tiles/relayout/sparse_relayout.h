#ifndef KORVEX_TILES_RELAYOUT_SPARSE_RELAYOUT_H_
#define KORVEX_TILES_RELAYOUT_SPARSE_RELAYOUT_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "model/layers/layer.h"
#include "model/shapes/typed_array.h"
#include "tiles/relayout/parameter_relayout.h"

// The weights of a sparse fully connected layer, kept as a row bitmap: the
// input columns cut into blocks sized to the tiles' rows, and for each
// block the kept values laid out like dense parameters, followed in every
// z-out block by the bitmap bytes; finally every parameter row has the
// bytes of the cells of a group interleaved.

namespace korvex::tiles {

// One RelayoutBlocks per column block; `request.layouts` holds one layout
// per column block. Broken contracts (a layer of another kind, kept values
// of a 32-bit type, a layout without bitmap rows, an inexact division, a
// position outside its image) are fatal.
std::vector<RelayoutBlocks> BuildMatmulRelayout(
    const LayerRelayoutRequest& request);

// The cell-group form: values and bitmap bytes placed by formula, each
// cell of a group taking its own share of the columns. Values are
// `value_bytes` (1 or 2) wide.
std::vector<RelayoutBlocks> PackCellGroupSparseBlock(
    const LayerRelayoutRequest& request,
    const std::vector<std::unique_ptr<RowBitmap>>& column_blocks,
    int32_t value_bytes);

// The input columns of one column block: the input bytes cut into cells
// of the wide-memory cell width, spread evenly over as few blocks of at
// most 16 cells (16 groups with cell groups, then a whole number of narrow
// transfers) as can be. 100 one-byte inputs in 16-byte cells give 112.
int32_t SparseColumnBlock(const Layer& layer, const ChipConfig& config,
                          bool cell_group);

// The layer's row bitmap from its parameter store; fatal when it has none.
const RowBitmap& ParameterRowBitmap(const Layer& layer);

// Interleaves the cells of every group of a row: within each group of
// `cells` cells of `cell_bytes` bytes, byte j of cell i moves to position
// i + j * cells. A row of another length than a multiple of the group is
// fatal ("data.size() = %d, num_cells_per_group = %d, cell_width_in_bytes =
// %d").
std::vector<uint8_t> CheckCellData(const std::vector<uint8_t>& row,
                                   int32_t cells, int32_t cell_bytes);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_RELAYOUT_SPARSE_RELAYOUT_H_
