#ifndef KORVEX_CODEGEN_TRANSFERS_NARROW_TO_WIDE_TRANSFERS_H_
#define KORVEX_CODEGEN_TRANSFERS_NARROW_TO_WIDE_TRANSFERS_H_

// A layer that computes on wide memory (pooling there) gets its input from
// narrow memory: each tile holding output copies its own input from its
// first input buffer into its "pooling_input" wide buffer, walked as the
// layer's movement mode (the partial-sum mode memory planning chose) asks:
// 0 row by row, 1 in windows of the kernel's rows a stride apart, 2 row
// by row after the previous layer has settled.

#include <cstdint>
#include <optional>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "codegen/core/model_code_generator.h"
#include "loops/nests/loop_nest.h"
#include "loops/sync/sync_flags.h"
#include "memory/tile_info.h"
#include "model/layers/layer.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::codegen {

// The movement mode recorded for the layer (0 without one).
int32_t MovementMode(const ModelCodeGenerator& context, const Layer& layer);

// The kernel's rows and their stride, and the y extent of a tile's output
// box, that a mode-1 move walks.
struct MovementWindow {
  int32_t kernel_rows = 0;
  int32_t stride = 0;
  int32_t output_rows = 0;
};
MovementWindow MovementModeWindow(const Layer& layer,
                                  const model::TensorLayout& output_box);

// The wide side of one tile's move: rows of the wide buffer's slice bytes
// (mode 0), the window's rows (mode 1) or the narrow slice's rows (mode 2);
// no loops for another mode.
tiles::LoopNest InitWideCopyLoopNest(
    const model::TensorMemoryBuffer& wide, const model::MemoryBuffer& narrow,
    const std::optional<MovementWindow>& window, int32_t mode);

// The per-tile counter each narrow-to-wide move signals.
inline constexpr int32_t kWideInputCounter = 13;

// One narrow-to-wide move per chip tile holding output, after a fence,
// waiting (mode 0, unless the input comes from an INPUT layer or the input
// depth is no whole number of z chunks) for the previous layer's last
// chunk on the counters it advanced, or (modes 1 and 2) for the layer
// counter after a second fence. The result counts, per tile, the signals
// the moves raise on `kWideInputCounter`: one per pass of the signalling
// loop, so per batch and per window too, and none on a tile without a
// move. A failed fence is INTERNAL "Compiler internal error."; a failed
// move is returned unchanged. A tile without its input or wide buffer is
// fatal.
absl::StatusOr<tiles::SyncFlagDelta> EmitNarrowToWideTransfers(
    ModelCodeGenerator& context, const Layer& layer,
    const LayerTileInfo& tile_info);

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_TRANSFERS_NARROW_TO_WIDE_TRANSFERS_H_
