#ifndef KORVEX_TILES_COMPILER_TENSOR_GRAPH_COMPILER_H_
#define KORVEX_TILES_COMPILER_TENSOR_GRAPH_COMPILER_H_

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "loops/sync/parallelism.h"
#include "memory/buffer_lifetime.h"
#include "memory/memory_buffer_pool.h"
#include "memory/narrow_memory_pools.h"
#include "memory/policies/fitting_policies.h"
#include "model/graph/layer_graph.h"
#include "model/shapes/tensor_layout.h"
#include "tiles/compile_state/layer_graph_builder.h"
#include "tiles/compile_state/model_compile_state.h"
#include "tiles/compile_state/narrow_memory_plan.h"
#include "tiles/compiler/layer_graphs.h"
#include "tiles/wide_memory/solver_allocators.h"
#include "tiles/wide_memory/wide_memory_planner.h"

// The model-level driver of the tile-level back end. Run plans narrow
// memory, decides z-in tiling, builds every layer's tensor graphs,
// optimises, refines, lowers and post-processes them, allocates the narrow
// and wide memory blocks, gathers the per-tile layer records and hands back
// the compile state that layout assignment and code generation work from.
// The first failing stage ends the run with its status; the state is then
// dropped. One compiler per model, Run once; the addresses and row counts
// it found stay readable afterwards.

namespace korvex::tiles {

// What the compiler builds on; the defaults are the real planner,
// policies and solver allocators. Tests hand in their own.
struct TensorGraphCompilerServices {
  std::function<std::unique_ptr<NarrowMemoryPlan>(
      const ChipConfig* config, const CompilerOptions* options,
      const Parallelism* parallelism, NarrowMemoryBufferPool* buffers,
      NarrowMemorySlicePool* slices)>
      make_planner;
  std::function<std::unique_ptr<MemoryFitterPolicy>(const ChipConfig*,
                                                    const CompilerOptions*)>
      make_memory_fitter_policy;
  std::function<FitterPolicies(const ChipConfig*, const CompilerOptions*)>
      make_fitter_policies;
  SolverAllocatorFactory solvers;
};
TensorGraphCompilerServices RealTensorGraphCompilerServices();

// The graph work later stages plug into Run. An empty one does nothing:
// no graphs are built, none merged, lowered or post-processed.
struct TensorGraphStages {
  // Each layer's first graphs.
  LayerGraphBuilder build_layer_graphs = {};
  // Whether a layer's first graphs can be built over the distribution of
  // its source; a refusal ends the compile with its status. Empty: all can.
  LayerSourceCheck check_layer_source = {};
  // Movement graphs pulled into convolutions and input movements merged,
  // when the options and parameter sizes allow it.
  std::function<void(ModelCompileState&, NarrowMemoryPlan&)> merge_graphs = {};
  // Parameter shapes updated and every graph's loops lowered.
  std::function<void(ModelCompileState&, const MemoryOwnership&)> lower_loops =
      {};
  // One lowered graph's post-processing.
  std::function<void(const ChipConfig&, TensorGraph&)> post_process = {};
};

// The three fitter policies' answers for an OUTPUT or OUTPUT_SHARD layer;
// none for other kinds. Missing answers, and an OUTPUT_SHARD of mode 2 the
// third policy refuses or whose first answer is not 2, are fatal.
std::optional<OutputLayerFit> ComputeOutputLayerFit(
    const FitterPolicies& policies, const Layer& layer,
    const TileBoxGrid& entries);

class TensorGraphCompiler {
 public:
  // Null options or layer information, a narrow memory that is no whole
  // number of narrow rows, tile groups that do not divide the tile array
  // and cells that are no whole number of narrow rows are fatal.
  TensorGraphCompiler(
      const ChipConfig& config, const CompilerOptions* options,
      model::PoolingPartialSumModes* layer_info, TensorGraphStages stages = {},
      TensorGraphCompilerServices services = RealTensorGraphCompilerServices());
  TensorGraphCompiler(const TensorGraphCompiler&) = delete;
  TensorGraphCompiler& operator=(const TensorGraphCompiler&) = delete;

  absl::StatusOr<std::unique_ptr<ModelCompileState>> Run(
      const LayerGraph& graph);

  // The row a named wide buffer was placed at, main rows first.
  std::optional<int32_t> NamedAddress(const std::string& name) const;
  // The wide rows [begin, end) of the placed blocks live at `step`, sorted
  // and merged where they touch or overlap.
  std::vector<std::pair<int32_t, int32_t>> LiveWideRangesAt(int32_t step) const;

  // The partial-sum modes the wide-memory planner chose for POOLING layers
  // (how their inputs move into wide memory).
  const model::PoolingPartialSumModes& pooling_partial_sum_modes() const {
    return *layer_info_;
  }
  // Sum over the layers of their busiest tile's compute estimate.
  int64_t tile_info_total() const { return tile_info_total_; }
  // The per-tile records while Run builds them; a successful Run hands
  // them to the compile state it returns.
  const std::vector<LayerTiles>& layer_tile_infos() const {
    return layer_tile_infos_;
  }
  int32_t narrow_rows_used() const { return narrow_rows_used_; }
  int32_t wide_extra_rows_used() const { return wide_extra_rows_used_; }
  int32_t wide_main_rows_used() const { return wide_main_rows_used_; }
  std::pair<int32_t, int32_t> wide_free_rows() const { return wide_free_rows_; }
  const memory::AllocationMap& primary_addresses() const {
    return primary_addresses_;
  }
  const memory::AllocationMap& secondary_addresses() const {
    return secondary_addresses_;
  }
  const NarrowMemoryPlan& memory_planner() const { return *planner_; }
  const WideMemoryPlanner& wide_memory_planner() const { return wide_planner_; }
  const NarrowMemoryBufferPool& narrow_buffer_pool() const {
    return narrow_buffer_pool_;
  }
  // Empty once Run has copied its buffers into the layers' tile records.
  const MemoryBufferPool& wide_buffer_pool() const { return wide_pool_; }
  int32_t narrow_rows() const { return narrow_rows_; }
  int32_t wide_rows_main() const { return wide_rows_main_; }
  int32_t wide_rows_extra() const { return wide_rows_extra_; }
  int32_t wide_rows_total() const { return wide_rows_main_ + wide_rows_extra_; }

 private:
  // Stage 9: inter-graph optimisation, when option 37, parameter caching
  // and the tiles' narrow memory all allow it.
  void RunInterGraphOptimizations(int64_t parameter_bytes,
                                  ModelCompileState& state);
  // Stages 18 and 19.
  absl::Status AllocateNarrowMemory(const std::vector<Layer*>& layers);
  absl::Status AllocateWideMemory(const ModelCompileState& state);
  absl::StatusOr<int32_t> PlaceInWideExtraRegion();
  void ComputeWideFreeRange();
  std::vector<memory::BufferLifetime> UnplacedWideBlocks() const;
  // Stages 20 and 21.
  // A layer whose output slice on a tile lies outside what the tile's
  // buffer was given is refused (AsLayerRefusal): its operator runs on the
  // CPU instead.
  absl::Status BuildLayerTileInfos(const ModelCompileState& state);
  void FillLayerTileInfo(const Layer& layer, LayerTileInfo& info);
  absl::Status CheckTileShapes() const;

  const ChipConfig config_;
  const CompilerOptions* options_;
  const TensorGraphStages stages_;
  const TensorGraphCompilerServices services_;
  const int32_t narrow_memory_size_;
  const int32_t tile_rows_;
  const int32_t tile_columns_;
  const int32_t cells_;
  const int32_t granule_;
  const int32_t cells_per_granule_;
  const int32_t narrow_rows_;
  const int32_t wide_rows_main_;
  const int32_t wide_rows_extra_;
  const int32_t cell_word_bytes_;
  std::pair<int32_t, int32_t> wide_free_rows_ = {-1, -1};
  int64_t tile_info_total_ = 0;
  std::vector<LayerTiles> layer_tile_infos_;
  // The first output slice that did not fit its buffer.
  absl::Status tile_slice_failure_;
  // The span of the layers that move data, planned once for all the layers'
  // tile information rather than once a layer.
  std::optional<std::pair<int32_t, int32_t>> movement_span_;
  memory::AllocationMap primary_addresses_;
  memory::AllocationMap secondary_addresses_;
  model::PoolingPartialSumModes* layer_info_;
  const Parallelism parallelism_;
  std::unique_ptr<MemoryFitterPolicy> memory_fitter_policy_;
  FitterPolicies fitter_policies_;
  const int32_t z_in_tiling_cells_;
  NarrowMemoryBufferPool narrow_buffer_pool_;
  NarrowMemorySlicePool narrow_slice_pool_;
  MemoryBufferPool wide_pool_;
  std::unique_ptr<NarrowMemoryPlan> planner_;
  WideMemoryPlanner wide_planner_;
  int32_t narrow_rows_used_ = 0;
  int32_t wide_extra_rows_used_ = 0;
  int32_t wide_main_rows_used_ = 0;
};

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_COMPILER_TENSOR_GRAPH_COMPILER_H_
