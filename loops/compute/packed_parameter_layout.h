#ifndef KORVEX_LOOPS_COMPUTE_PACKED_PARAMETER_LAYOUT_H_
#define KORVEX_LOOPS_COMPUTE_PACKED_PARAMETER_LAYOUT_H_

#include <cstdint>
#include <string>
#include <vector>

#include "config/chip_config.pb.h"
#include "loops/nests/tensor_traversal_loops.h"
#include "model/layers/layer.h"
#include "model/shapes/region.h"
#include "model/shapes/region_2d.h"

// How a layer's parameters are packed into parameter-memory rows: cut into
// z_out blocks, each taking some rows of parameters (and of per-block
// prologue data) and loaded some number of times, over the index region of
// the parameter tensor.

namespace korvex::tiles {

struct ZOutBlockLayout {
  int32_t z_out_elements = 0;
  int32_t prolog_rows = 0;
  int32_t parameter_rows = 0;
  int32_t loading_count = 0;
  // y: the sync block rows (only its size is read); x: the entries of one
  // packed row.
  model::Region2D row_region;
  // Rows of a sparsity bitmap; 0 except for sparse layers.
  int32_t bitmap_rows = 0;
};

struct PackedParameterLayout {
  // ceil(z out / z_out_elements); both must be positive (fatal otherwise).
  int32_t NumZOutBlocks() const;
  // Bytes of the layer's packed parameters: every z-out block's prologue
  // and parameter rows of row-layout bytes. Sync block rows with padding,
  // and a row layout that starts with padding or is fragmented, are fatal.
  int32_t Size() const;
  // The parameter rows' bytes alone, with the same checks.
  int32_t NumRows() const;

  ZOutBlockLayout z_out_block;
  model::Region shape;
  bool cell_group = false;
};

// The sync block rows hold no padding, and a row is its valid bytes
// followed by padding only (fatal otherwise).
void CheckRowLayout(const ZOutBlockLayout& block);

// "z_out_elements %d, prolog rows %d, parameter rows %d, sync block rows %d,
// row layout %s, loading count %d".
std::string ZOutBlockLayoutToString(const ZOutBlockLayout& block);
// "PackedParameterLayout: z_out_block [num %d, layout %s], shape %s, cell
// group %d".
std::string PackedParameterLayoutToString(const PackedParameterLayout& layout);

// A dense layer with parameters, from its compute loops.
PackedParameterLayout BuildComputeParameterLayout(
    const TensorTraversalLoops& loops, const ChipConfig& config,
    bool cell_group, int32_t prolog_rows, int32_t element_bytes);
// One layout per weight block of a sparse fully connected layer, cut from
// the row bitmap its parameter store holds; `element_bytes` is not read
// (the blocks carry their own element size).
std::vector<PackedParameterLayout> BuildSparseParameterLayouts(
    const TensorTraversalLoops& loops, const ChipConfig& config,
    bool cell_group, int32_t prolog_rows, int32_t element_bytes,
    const Layer& layer);
PackedParameterLayout BuildConstantParameterLayout(const ChipConfig& config,
                                                   const model::Region& region,
                                                   int32_t element_bytes);
// One row per element, for layers without parameter loops.
PackedParameterLayout BuildFlatParameterLayout(const ChipConfig& config,
                                               int32_t count,
                                               int32_t z_out_elements,
                                               int32_t prolog_rows);

// Bytes of a sparse fully connected layer's per-thread layouts: the z-out
// blocks of the first layout, each holding every layout's sync-block rows
// of row-layout bytes and the first layout's prologue rows. Every layout
// gets the checks of Size; an empty list is fatal.
int64_t PackedParameterLayoutListSize(
    const std::vector<PackedParameterLayout>& layouts);

// The ranges, and the box only when it is set.
model::Region CopyRegionKeepingValidStride(const model::Region& region);

}  // namespace korvex::tiles

#endif  // KORVEX_LOOPS_COMPUTE_PACKED_PARAMETER_LAYOUT_H_
