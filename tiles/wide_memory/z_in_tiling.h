#ifndef KORVEX_TILES_WIDE_MEMORY_Z_IN_TILING_H_
#define KORVEX_TILES_WIDE_MEMORY_Z_IN_TILING_H_

#include <cstdint>
#include <optional>
#include <vector>

#include "absl/status/statusor.h"
#include "config/chip_config.pb.h"
#include "model/layers/layer.h"
#include "tiles/compile_state/model_compile_state.h"
#include "tiles/compile_state/narrow_memory_plan.h"
#include "tiles/wide_memory/wide_memory_planner.h"

// How a convolution whose parameters do not fit in wide memory at once is
// cut along its input depth: the parameters of one z-in block are loaded,
// the partial sums of the output positions concerned are accumulated in
// wide memory, the next block follows. The kind says which positions share
// one loading (2 one position, 3 one row, 4 the whole tile; 1 no tiling);
// compiler option 36 may force one kind. Rows count wide-memory rows.

namespace korvex::tiles {

// The stage that runs first: plans the early wide buffers, checks that
// every fully connected layer's partial sums fit in wide memory at all
// (RESOURCE_EXHAUSTED "Failed to fit in partial sum space for %s (requires
// %d rows)" otherwise) and stores every convolution's decision, for the
// tile box of its first tile with an output. `layers` is the memory
// planner's order.
absl::Status FitPartialSums(WideMemoryPlanner& planner,
                            const std::vector<Layer*>& layers,
                            const NarrowMemoryPlan& memory_planner,
                            ModelCompileState& state);

// The decision for a convolution at a time step where `used_rows` wide
// rows are already taken, for its tile's batch, y (per thread) and x
// extents; no value for other kinds, or when tiling would not pay off with
// parameter caching. RESOURCE_EXHAUSTED or INVALID_ARGUMENT "Memory cannot
// fit parameters" when no block fits.
absl::StatusOr<std::optional<ZInTilingInfo>> ComputeZInTilingInfo(
    const Layer& layer, const ModelCompileState& state, int32_t batch,
    int32_t y_per_thread, int32_t x, int32_t used_rows);

// The decision given `parameter_rows` rows for parameters and
// `partial_sum_rows` rows for partial sums.
absl::StatusOr<ZInTilingInfo> SearchZInTiling(const Layer& layer,
                                              const ModelCompileState& state,
                                              int32_t batch,
                                              int32_t y_per_thread, int32_t x,
                                              int32_t parameter_rows,
                                              int32_t partial_sum_rows);

// The partial-sum rows a convolution keeps: its decision's, else one row
// per row of cells of a 32-bit output, else 0.
int32_t ZInTilingPartialSumRows(const ModelCompileState& state,
                                const Layer& layer);

// Bytes of a convolution's parameters streamed for `n` output channels,
// rounded up to the parameter stream unit.
int32_t LayerParameterStreamBytes(const Layer& layer,
                                  const ModelCompileState& state, int32_t n);

// What the host can stream: the product of the scalar memory's first four
// fields over its access width (fatal unless exact).
int32_t HostStreamCapacity(const ChipConfig& config);

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_WIDE_MEMORY_Z_IN_TILING_H_
