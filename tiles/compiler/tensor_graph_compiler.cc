/*
 * Drives a model through the tile-level back end and supplies the real planner, policies and
 * solvers it runs on. The constructor derives the memory geometry and wires pools, planners and
 * policies together; Run then takes one compile state through planning, graph building, lowering,
 * allocation and tile records. Each stage reads what earlier ones left in the state, the plan or
 * the compiler's members, so their order matters. Failures reported as a status leave Run at once,
 * while broken contracts are fatal. The address queries at the end read the placements that stay
 * in the members afterwards.
 */
#include "tiles/compiler/tensor_graph_compiler.h"

#include <algorithm>

#include "absl/strings/str_format.h"
#include "loops/compute/compute_loops.h"
#include "loops/nests/loop.h"
#include "model/layers/layer_kinds.h"
#include "model/layers/sparse_weights.h"
#include "support/check.h"
#include "support/error_context.h"
#include "support/logging.h"
#include "support/status_macros.h"
#include "tiles/compiler/graph_refining.h"
#include "tiles/compiler/memory_blocks.h"
#include "tiles/compiler/memory_planner_plan.h"
#include "tiles/wide_memory/z_in_tiling.h"

namespace korvex::tiles {
namespace {

namespace k = layer_kind;

// A positive option overrides the chip's size; zero and negative values both fall back to the chip
// configuration. With 4-byte narrow rows, an option of 1024 gives 256 rows.
int32_t NarrowMemorySize(const ChipConfig& config,
                         const CompilerOptions* options) {
  const int32_t option =
      CheckNotNull(options, "options")->narrow_memory_bytes();
  return option > 0 ? option : config.tile_config().narrow_memory_bytes();
}

// One wide row spans one word of every cell in the tile: 64 cells of 4 bytes make a row of 256
// bytes.
int32_t WideRowBytes(const ChipConfig& config) {
  return config.tile_config().cells_per_tile() *
         config.tile_config().wide_memory_bytes_per_cell();
}

// The sparse weights of an SFC layer in cell groups go to the cells of a
// group in runs that repeat every narrow transfer: a transfer that does
// not hold one run per cell leaves some cells without weights, and the
// layer has no layout on the chip.
absl::Status CheckCellGroupWeights(const Layer& layer,
                                   const ChipConfig& config) {
  if (layer.kind() != k::kSfc) return absl::OkStatus();
  const TileArrayConfig& tiles = config.tile_config();
  if (RowBitmapColumnsDistribute(tiles.cells_per_group(),
                                 tiles.narrow_transfer_bytes(),
                                 ParameterElementSizeBytes(layer))) {
    return absl::OkStatus();
  }
  // Marking the status as a layer refusal and attaching the layer's name lets the caller tell
  // which operator to keep on the CPU, rather than treating the whole model as failed.
  return AsLayerRefusal(
      absl::UnimplementedError(absl::StrFormat(
          "the sparse weights of cell groups of %d cannot be spread over "
          "a narrow transfer of %d bytes",
          tiles.cells_per_group(), tiles.narrow_transfer_bytes())),
      layer.name());
}

}  // namespace

TensorGraphCompilerServices RealTensorGraphCompilerServices() {
  TensorGraphCompilerServices services;
  services.make_planner =
      [](const ChipConfig* config, const CompilerOptions* options,
         const Parallelism* parallelism, NarrowMemoryBufferPool* buffers,
         NarrowMemorySlicePool* slices) {
        return std::make_unique<MemoryPlannerPlan>(config, options, parallelism,
                                                   buffers, slices);
      };
  services.make_memory_fitter_policy = MakeMemoryFitterPolicy;
  services.make_fitter_policies = MakeFitterPolicies;
  services.solvers = RealSolverAllocators();
  return services;
}

// The entries matter only in mode 2, where the third policy decides from them; in the other modes
// the decision stays false.
std::optional<OutputLayerFit> ComputeOutputLayerFit(
    const FitterPolicies& policies, const Layer& layer,
    const TileBoxGrid& entries) {
  const bool shard = layer.kind() == k::kOutputShard;
  if (!shard && layer.kind() != k::kOutput) return std::nullopt;
  const std::optional<int32_t> first = policies.first->ModeFor(layer);
  const std::optional<int32_t> second = policies.second->ModeFor(layer);
  const std::optional<int32_t> mode = policies.third->ModeFor(layer);
  // All three answers are dereferenced just below, so a policy without an answer for an output
  // layer has to stop here.
  KORVEX_CHECK(first.has_value() && second.has_value() && mode.has_value());
  OutputLayerFit fit{*first, *second, *mode, false};
  if (fit.mode == 2) {
    fit.decision = policies.third->DecideForLayer(layer, entries);
    if (shard) {
      KORVEX_CHECK(fit.decision && fit.first_answer == 2);
      fit.decision = true;
    }
  }
  return fit;
}

// Members are initialised in the order the class declares them, not the order written here. The
// null check of options_ therefore runs before options is read for the parallelism, and the pools
// exist before the planners receive their addresses. Narrow rows must divide exactly: with 4-byte
// rows, 1024 bytes give 256 rows while 1026 is fatal. Wide row counts round down instead.
TensorGraphCompiler::TensorGraphCompiler(
    const ChipConfig& config, const CompilerOptions* options,
    model::PoolingPartialSumModes* layer_info, TensorGraphStages stages,
    TensorGraphCompilerServices services)
    : config_(config),
      options_(CheckNotNull(options, "options")),
      stages_(std::move(stages)),
      services_(std::move(services)),
      narrow_memory_size_(NarrowMemorySize(config, options)),
      tile_rows_(config.tile_config().tile_rows()),
      tile_columns_(config.tile_config().tile_columns()),
      cells_(config.tile_config().cells_per_tile()),
      granule_(config.tile_config().narrow_memory_row_bytes()),
      cells_per_granule_(cells_ / granule_),
      narrow_rows_(ExactPositiveDivide(narrow_memory_size_, granule_)),
      wide_rows_main_(config.tile_config().wide_memory_bytes() /
                      WideRowBytes(config)),
      wide_rows_extra_(config.tile_config().extra_wide_memory_bytes() /
                       WideRowBytes(config)),
      cell_word_bytes_(config.tile_config().wide_memory_bytes_per_cell()),
      layer_info_(CheckNotNull(layer_info, "layer_info")),
      parallelism_(config, options->parallelism()),
      memory_fitter_policy_(
          services_.make_memory_fitter_policy(&config_, options_)),
      fitter_policies_(services_.make_fitter_policies(&config_, options_)),
      z_in_tiling_cells_(cells_),
      narrow_buffer_pool_(granule_, parallelism_.group_tile_rows(),
                          parallelism_.group_tile_columns()),
      narrow_slice_pool_(parallelism_.group_tile_rows(),
                         parallelism_.group_tile_columns()),
      planner_(services_.make_planner(&config_, options_, &parallelism_,
                                      &narrow_buffer_pool_,
                                      &narrow_slice_pool_)),
      wide_planner_(&config_, &parallelism_, options_, &wide_pool_,
                    &z_in_tiling_cells_) {
  // cells_per_granule_ was computed with a truncating division; this check makes it exact, as with
  // 64 cells over 4-byte rows giving 16.
  KORVEX_CHECK(cells_ % granule_ == 0);
  // The wide planner was given the pool's address in the initialiser list, before these fields
  // were set, so the pool's geometry is complete only once this body has run.
  wide_pool_.byte_row_width = WideRowBytes(config_);
  wide_pool_.tile_rows = parallelism_.group_tile_rows();
  wide_pool_.tile_columns = parallelism_.group_tile_columns();
  wide_pool_.slots_per_tile = config_.tile_config().threads_per_tile();
  wide_pool_.address_row_width = cell_word_bytes_;
}

// Takes the graph through all stages in order. Each ScopedErrorStage lives in its own block, and
// WithCurrentErrorContext is called inside it, so a returned status is wrapped while its stage is
// still the current one.
absl::StatusOr<std::unique_ptr<ModelCompileState>> TensorGraphCompiler::Run(
    const LayerGraph& graph) {
  auto state =
      std::make_unique<ModelCompileState>(graph.layers(), config_, options_);

  {
    ScopedErrorStage stage("memory planning");
    planner_->Run(graph, *memory_fitter_policy_, fitter_policies_);
    // The distributions go into the layer records first, because the split policy in the next loop
    // reads them from there.
    for (const Layer* layer : graph.layers()) {
      ScopedErrorLayer in_layer(layer->name());
      state->SetOutputDistribution(*layer,
                                   planner_->ComputeOutputDistribution(*layer));
    }
    for (const Layer* layer : graph.layers()) {
      if (memory_fitter_policy_->ShouldSplitZForDistribution(
              *layer, state->Record(*layer).output_distribution)) {
        state->SelectForCellGroups(*layer);
        // A layer whose weights cannot be spread ends the run here, before any graph is built for
        // it.
        KORVEX_RETURN_IF_ERROR(CheckCellGroupWeights(*layer, config_));
      }
    }
    for (const Layer* layer : graph.layers()) {
      if (layer->kind() != k::kOutput && layer->kind() != k::kOutputShard) {
        continue;
      }
      ScopedErrorLayer in_layer(layer->name());
      std::optional<OutputLayerFit> fit = ComputeOutputLayerFit(
          fitter_policies_, *layer, planner_->OutputLayerEntries(*layer));
      // Cannot fail on the layer's kind: the filter above lets through just the two kinds that
      // ComputeOutputLayerFit answers for.
      KORVEX_CHECK(fit.has_value());
      state->SetOutputLayerFit(*layer, *fit);
    }
  }

  {
    ScopedErrorStage stage("partial-sum fitting");
    KORVEX_RETURN_IF_ERROR(WithCurrentErrorContext(
        FitPartialSums(wide_planner_, planner_->layers(), *planner_, *state)));
  }

  {
    ScopedErrorStage stage("tensor-graph population");
    const auto distributions = planner_->AllocationDistributions();
    // Checked for the layers before any graph is populated, so a refused source ends the run
    // without half-built graphs.
    if (stages_.check_layer_source) {
      KORVEX_RETURN_IF_ERROR(WithCurrentErrorContext(CheckLayerGraphSources(
          distributions, *state, stages_.check_layer_source)));
    }
    // Calling an empty std::function throws, so a missing builder is replaced by one that returns
    // no graphs and the population step can run unchanged.
    const LayerGraphBuilder no_graphs =
        [](const Layer&, const model::TensorDistribution&,
           const std::vector<int32_t>&, int32_t, ModelCompileState&) {
          return std::vector<std::unique_ptr<TensorGraph>>();
        };
    PopulateLayerGraphs(
        planner_->memory_ownership_map(), distributions, *state,
        stages_.build_layer_graphs ? stages_.build_layer_graphs : no_graphs);
  }
  DumpTensorGraphs(*state, "After populating graphs", 10);

  {
    ScopedErrorStage stage("inter-graph optimisation");
    RunInterGraphOptimizations(graph.TotalParameterBytes(), *state);
  }
  DumpTensorGraphs(*state, "After inter graph optimizations", 10);

  {
    ScopedErrorStage stage("graph refining");
    for (const Layer* layer : state->layers()) {
      ScopedErrorLayer in_layer(layer->name());
      for (auto& layer_graph : state->Record(*layer).graphs) {
        // Refining can issue new allocation ids, such as the one for an element-wise add's wide
        // vector buffer, so it has to come before the blocks are allocated.
        RefineTensorGraph(*state, *layer, *layer_graph);
      }
    }
  }
  DumpTensorGraphs(*state, "After graph refining", 10);

  if (stages_.lower_loops) {
    ScopedErrorStage stage("loop lowering");
    stages_.lower_loops(*state, planner_->memory_ownership_map());
  }
  DumpTensorGraphs(*state, "After loop lowering", 10);

  if (stages_.post_process) {
    ScopedErrorStage stage("post-processing");
    for (const Layer* layer : state->layers()) {
      ScopedErrorLayer in_layer(layer->name());
      for (auto& layer_graph : state->Record(*layer).graphs) {
        stages_.post_process(state->config(), *layer_graph);
      }
    }
  }
  DumpTensorGraphs(*state, "After post processing", 10);

  {
    ScopedErrorStage stage("narrow-memory allocation");
    // Block sizes and starts depend on the objects as lowering and post-processing left them, so
    // this runs after both and before rows are assigned. With flexible partitioning on, a 125-byte
    // object placed at byte 8 reaches byte 133, and its block needs 34 rows of 4 bytes.
    UpdateMemoryBlocks(*state, *planner_);
    KORVEX_RETURN_IF_ERROR(
        WithCurrentErrorContext(AllocateNarrowMemory(graph.layers())));
  }
  {
    ScopedErrorStage stage("wide-memory allocation");
    KORVEX_RETURN_IF_ERROR(WithCurrentErrorContext(AllocateWideMemory(*state)));
  }
  {
    ScopedErrorStage stage("tile shapes");
    KORVEX_RETURN_IF_ERROR(
        WithCurrentErrorContext(BuildLayerTileInfos(*state)));
    KORVEX_RETURN_IF_ERROR(WithCurrentErrorContext(CheckTileShapes()));
  }
  // The tile records hold their own copies of the wide buffers: the pool's
  // are released for the code generation that follows.
  wide_pool_.entries = {};
  // The state keeps the records from here on; a copy would double them.
  state->set_layer_tile_infos(std::move(layer_tile_infos_));
  // A moved-from vector is valid but its contents are unspecified; clearing it makes
  // layer_tile_infos() reliably empty after a successful run.
  layer_tile_infos_.clear();
  {
    ScopedErrorStage stage("allocation results");
    ApplyAllocationResults(*planner_, *state);
  }
  return state;
}

// Skipping is not an error: when an option is off or the parameters do not fit, the graphs simply
// go on unmerged.
void TensorGraphCompiler::RunInterGraphOptimizations(int64_t parameter_bytes,
                                                     ModelCompileState& state) {
  if (!options_->use_flexible_partitioner()) return;
  if (!options_->parameter_caching().enabled()) return;
  // Every parameter must fit in the narrow memories of all tiles together.
  if (int64_t{tile_columns_} * narrow_memory_size_ * tile_rows_ <
      parameter_bytes) {
    // The first factor is widened to 64 bits so the product cannot overflow 32. For 1152 parameter
    // bytes on 16 tiles, 68 bytes a tile give 1088 and stop here, while 72 give exactly 1152 and
    // go on.
    return;
  }
  if (stages_.merge_graphs) stages_.merge_graphs(state, *planner_);
  KORVEX_VLOG(3) << PrintLayerList(state);
}

// A name found in the primary map hides the same name in the secondary one; a buffer that was
// never placed gives nullopt rather than a row.
std::optional<int32_t> TensorGraphCompiler::NamedAddress(
    const std::string& name) const {
  if (auto it = primary_addresses_.find(name); it != primary_addresses_.end()) {
    return it->second;
  }
  if (auto it = secondary_addresses_.find(name);
      it != secondary_addresses_.end()) {
    return it->second;
  }
  return std::nullopt;
}

// Collects the placed blocks live at the step, then sorts and merges them in one pass. The result
// is in ascending order with a gap between neighbours, and is empty when nothing is live.
std::vector<std::pair<int32_t, int32_t>> TensorGraphCompiler::LiveWideRangesAt(
    int32_t step) const {
  std::vector<std::pair<int32_t, int32_t>> ranges;
  for (const memory::BufferLifetime& block : wide_planner_.blocks()) {
    const std::optional<int32_t> address = NamedAddress(block.id);
    if (!address.has_value()) continue;
    // The last step is excluded, so a block that starts and ends at the same step is never counted
    // as live.
    if (block.first_step <= step && step < block.last_step) {
      ranges.emplace_back(*address, *address + block.rows);
    }
  }
  // Sorting by first row means that a range can only join the last merged one, so a single pass is
  // enough.
  std::sort(ranges.begin(), ranges.end());
  std::vector<std::pair<int32_t, int32_t>> merged;
  for (const auto& range : ranges) {
    // Ends are exclusive, so equality means the ranges touch: [10, 12) and [12, 14) become [10,
    // 14). The maximum keeps the longer end when one range lies inside another, as [2, 5) in [0,
    // 10).
    if (!merged.empty() && range.first <= merged.back().second) {
      merged.back().second = std::max(merged.back().second, range.second);
    } else {
      merged.push_back(range);
    }
  }
  return merged;
}

}  // namespace korvex::tiles
