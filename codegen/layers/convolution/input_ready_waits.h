#ifndef KORVEX_CODEGEN_LAYERS_CONVOLUTION_INPUT_READY_WAITS_H_
#define KORVEX_CODEGEN_LAYERS_CONVOLUTION_INPUT_READY_WAITS_H_

// A tensor operation must not read its input before the moves that write
// it into the tile have landed. For one tensor graph these are the waits
// each tile's operations carry: on the per-tile counter of the activation
// ring channel, for its current value plus the writes still to come.

#include <cstdint>
#include <optional>
#include <vector>

#include "codegen/core/model_code_generator.h"
#include "loops/sync/sync_flag_access.h"
#include "loops/sync/sync_flags.h"
#include "tiles/tensor_graph/tensor_graph.h"

namespace korvex::codegen {

using tiles::SyncFlagAccess;

// One access per tile of a rows x columns grid, row-major, all zero when
// built.
class SyncFlagAccessGrid {
 public:
  SyncFlagAccessGrid(int32_t rows, int32_t columns);

  // Fatal outside the grid.
  SyncFlagAccess& At(int32_t row, int32_t column);
  const SyncFlagAccess& At(int32_t row, int32_t column) const;

  int32_t rows() const { return rows_; }
  int32_t columns() const { return columns_; }

 private:
  int32_t rows_;
  int32_t columns_;
  std::vector<SyncFlagAccess> accesses_;
};

// The per-tile counter the input moves of a ring channel advance: 15 for
// channel 1, 14 otherwise.
int32_t ActivationChannelCounter(int32_t activation_channel);

// The waits of the graph's compute nodes, or none when no compute node
// reads an input through a sync loop. A later compute node on a tile
// replaces the wait of an earlier one. Every inconsistency of the graph
// (an unallocated or unplaced object, an input without writers, a writer
// that does not produce the object through a sync loop, loop attributes
// that do not fit a FIFO or a whole-object read) is fatal.
std::optional<SyncFlagAccessGrid> BuildInputReadyWaits(
    const tiles::TensorGraph& graph, const ModelCodeGenerator& context,
    const tiles::SyncFlags& sync_flags, int32_t activation_channel);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_LAYERS_CONVOLUTION_INPUT_READY_WAITS_H_
