#ifndef KORVEX_TILES_COMPUTE_GRAPH_COMPUTE_GRAPH_OPTIONS_H_
#define KORVEX_TILES_COMPUTE_GRAPH_COMPUTE_GRAPH_OPTIONS_H_

#include <cstdint>
#include <string>

#include "model/layers/layer.h"
#include "tiles/compile_state/model_compile_state.h"

// The per-layer choices that shape the compute graph of a convolution,
// depthwise convolution or fully connected layer.

namespace korvex::tiles {

struct ComputeGraphOptions {
  // The memory-fitter policy put the layer in cell-group mode.
  bool use_cell_group_mode = false;
  // A depthwise layer of depth multiplier 1 on a chip with tile field 112.
  bool use_high_bandwidth = false;
  // The input channels one compute block takes.
  int32_t z_in_block_dim = 0;
  // The layer's z-in tiling kind, 1..4 (1 without a decision).
  int32_t z_in_tiling = 1;
  // The result is written as a tensor into narrow memory.
  bool output_in_nm = false;
};

// The z-in tiling kind of the layer's decision, 1 without one.
int32_t ZInTilingKind(const Layer& layer, const ModelCompileState& state);

// Cells per cell group in cell-group mode, else 1.
int32_t CellsPerGroup(const ChipConfig& config, bool use_cell_group_mode);

// The input channels of one compute block: the z-in decision's block, else
// input 0's depth rounded up to whole cell words of its elements; for a
// fully connected layer the input depth capped at the rows one compute
// unit holds, rounded up to whole words. Sizes that are no whole number of
// elements are fatal.
int32_t ZInBlockDim(const Layer& layer, const ModelCompileState& state,
                    bool use_cell_group_mode);

// All five for a CONVOLUTION, DEPTHWISE_CONVOLUTION or FULLY_CONNECTED
// layer.
ComputeGraphOptions ReadComputeGraphOptions(const Layer& layer,
                                            const ModelCompileState& state);

// "  use cell group mode %d, use high bandwidth %d, z in block dim %d, z in
// tiling %d, output in NM %d".
std::string ComputeGraphOptionsToString(const ComputeGraphOptions& options);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_COMPUTE_GRAPH_COMPUTE_GRAPH_OPTIONS_H_
