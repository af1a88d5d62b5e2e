/*
 * Fits a layer graph into narrow memory by planning it, rewriting what overflows and then testing
 * whether the planned buffers can be placed. Plan runs the outer loop: every attempt starts with a
 * new planner, FixOverflows rewrites a copy of the graph and replans it, and PlaceBuffers gives
 * the verdict that ends the loop or lowers the budget. The steps share the planner, which
 * describes the last graph given to Replan. Overflow records hold pointers to that graph's layers,
 * so once a rewrite replaces the graph, its old records must not be read and a new plan has to
 * come first.
 */
#include "transform/memory_fitter/memory_fitter.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_format.h"
#include "memory/buffer_owner_search.h"
#include "memory/first_fit_placement.h"
#include "memory/ilp_memory_allocator.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"
#include "support/error_context.h"
#include "support/logging.h"
#include "support/status_macros.h"
#include "transform/memory_fitter/fitter_rewrites.h"
#include "transform/model_optimizer.h"
#include "transform/output_layers.h"
#include "transform/rules/prelu_fusion.h"

namespace korvex {
namespace {

namespace k = layer_kind;

// The memory-fitter settings; an absent message reads as all zeros.
int32_t FitterSetting(const CompilerOptions& options, int field) {
  if (!options.has_model_transformer()) return 0;
  const ModelTransformerOptions& settings = options.model_transformer();
  switch (field) {
    case 1:
      return settings.fitter_setting();
    case 2:
      return settings.fitter_time_limit_ms();
    // Any field other than 1 and 2 lands here; PlaceWithAllocator passes 3. A further setting
    // needs a case of its own above.
    default:
      return settings.allocator_setting();
  }
}

// A positive option overrides the chip's size, while zero or less falls back to the tile
// configuration.
int32_t MemoryBytes(const ChipConfig& config, const CompilerOptions& options) {
  return options.narrow_memory_bytes() > 0
             ? options.narrow_memory_bytes()
             : config.tile_config().narrow_memory_bytes();
}

// Places the buffers with the integer-program allocator, asked for any
// placement that fits.
absl::Status PlaceWithAllocator(
    const CompilerOptions& options,
    const std::vector<memory::BufferLifetime>& buffers, int32_t capacity) {
  memory::IlpMemoryAllocator allocator(
      capacity, memory::IlpMemoryAllocator::kAnyFittingPlacement,
      options.memory_allocator().num_search_workers(),
      FitterSetting(options, 2), FitterSetting(options, 3));
  for (const memory::BufferLifetime& buffer : buffers) {
    allocator.AddBuffer(buffer);
  }
  // A quick placement that fits is a solution the search starts from.
  memory::AllocationMap by_step;
  memory::AllocationMap by_size;
  const int32_t step_rows = memory::FirstFitPlacement(buffers, &by_step);
  const int32_t size_rows = memory::LargestFirstPlacement(buffers, &by_size);
  // With a capacity of 100, 120 rows by step and 90 by size, the minimum of 90 fits and by_size
  // becomes the start; on a tie by_step does. When neither fits, the search still runs, only
  // without a start.
  if (std::min(step_rows, size_rows) <= capacity) {
    allocator.SetStartingPlacement(step_rows <= size_rows ? by_step : by_size);
  }
  return allocator.PlacementExists();
}

}  // namespace

// Members are initialized in the order the header declares them, so the null checks run before the
// pointers are dereferenced, and row_bytes_ is set before the buffer pool takes it. Reordering
// those declarations can break this.
MemoryFitter::MemoryFitter(const ChipConfig* config,
                           const Parallelism* parallelism,
                           const CompilerOptions* options)
    : config_(CheckNotNull(config, "config")),
      parallelism_(CheckNotNull(parallelism, "parallelism")),
      options_(CheckNotNull(options, "options")),
      memory_bytes_(MemoryBytes(*config, *options)),
      fit_time_limit_ms_(FitterSetting(*options, 1)),
      row_bytes_(config->tile_config().narrow_memory_row_bytes()),
      rows_(0),
      narrow_memory_buffer_pool_(row_bytes_, parallelism->group_tile_rows(),
                                 parallelism->group_tile_columns()),
      narrow_memory_slice_pool_(parallelism->group_tile_rows(),
                                parallelism->group_tile_columns()),
      working_options_(*options),
      fitter_policy_(MakeMemoryFitterPolicy(config, options)),
      partition_policies_(MakeFitterPolicies(config, options)) {
  // The row size is tested first because a zero would make both the remainder here and the
  // division below undefined.
  KORVEX_CHECK(row_bytes_ > 0 && memory_bytes_ % row_bytes_ == 0);
  rows_ = memory_bytes_ / row_bytes_;
  // The closure keeps this, so it relies on the fitter staying at one address; copying is deleted
  // in the header.
  buffer_placement_ = [this](const std::vector<memory::BufferLifetime>& buffers,
                             int32_t capacity) {
    return PlaceWithAllocator(*options_, buffers, capacity);
  };
  NewPlanner();
}

// The planner receives a pointer to working_options_. Plan changes those options only right before
// it calls this, so no planner works under two budgets. References taken from the previous planner
// die here, while the pools carry over.
void MemoryFitter::NewPlanner() {
  planner_ = std::make_unique<MemoryPlanner>(
      config_, &working_options_, parallelism_, &narrow_memory_buffer_pool_,
      &narrow_memory_slice_pool_);
}

OverflowList MemoryFitter::Replan(const LayerGraph& graph) {
  OverflowList overflows =
      planner_->Run(graph, *fitter_policy_, partition_policies_);
  // The keys are layer addresses. Entries of an earlier graph must go, since a new layer could be
  // allocated at a freed address and inherit its position.
  positions_.clear();
  const std::vector<Layer*>& order = planner_->layers();
  for (size_t i = 0; i < order.size(); ++i) {
    positions_[order[i]] = static_cast<int32_t>(i);
  }
  return overflows;
}

int32_t MemoryFitter::Position(const Layer& layer) const {
  const auto it = positions_.find(&layer);
  return it == positions_.end() ? static_cast<int32_t>(positions_.size())
                                : it->second;
}

void MemoryFitter::LogOverflows(const OverflowList& overflows) const {
  if (!VerboseEnabled(7)) return;
  for (const MemoryTotals& record : overflows) {
    KORVEX_VLOG(7) << absl::StrFormat(
        "Found memory overflow in layer '%s' (needs %s)", record.layer->name(),
        MemoryTotalsToString(record));
  }
}

absl::StatusOr<std::unique_ptr<LayerGraph>> MemoryFitter::Optimize(
    const LayerGraph& graph) const {
  // This takes the caller's options rather than working_options_, so a lowered budget does not
  // reach the optimizer.
  const ModelOptimizer optimizer(config_, options_,
                                 /*remove_pass_through_layers=*/true);
  return optimizer.Optimize(graph);
}

absl::Status MemoryFitter::PlaceBuffers() {
  std::vector<memory::BufferLifetime> buffers;
  for (const memory::BufferLifetime& buffer : planner_->buffers()) {
    if (buffer.rows < 1) continue;
    // A single buffer larger than the whole memory is hopeless under any placement. The error is
    // not FAILED_PRECONDITION, so Plan returns it instead of trying a smaller budget.
    if (buffer.rows > rows_) {
      return absl::ResourceExhaustedError(absl::StrFormat(
          "Not enough memory capacity. Requested = %d rows, Available = %d "
          "rows",
          buffer.rows, rows_));
    }
    buffers.push_back(buffer);
  }
  // The capacity is the full memory even on later attempts: the lowered budget shapes the plan,
  // not the room in which its buffers are placed.
  const absl::Status placed = buffer_placement_(buffers, rows_);
  // The placement only proves that the plan fits; a search that ran out of
  // time without deciding proves nothing either way, and the plan stands.
  if (placed.ok() || absl::IsFailedPrecondition(placed)) return placed;
  KORVEX_VLOG(5) << "Buffer placement undecided, keeping the plan: "
                 << placed.message();
  return absl::OkStatus();
}

absl::StatusOr<std::unique_ptr<LayerGraph>> MemoryFitter::Plan(
    const LayerGraph& graph) {
  // Drops a budget that an earlier call may have lowered.
  working_options_ = *options_;
  // Each attempt plans with a smaller budget; the attempts and their retry
  // loops share one time limit.
  fit_start_ = clock_();
  std::unique_ptr<LayerGraph> candidate;
  while (true) {
    NewPlanner();
    KORVEX_ASSIGN_OR_RETURN(candidate, FixOverflows(graph));
    // FixOverflows leaves the planner on the graph it returns, so the refusal here and the buffers
    // and totals read below all belong to the candidate.
    if (!planner_->slicing_refusal().ok()) return planner_->slicing_refusal();
    const absl::Status placed = PlaceBuffers();
    if (placed.ok()) break;
    if (!absl::IsFailedPrecondition(placed)) return placed;
    // No placement exists: plan again with one row less than the peak that
    // did not fit.
    const MemoryTotals* peak = nullptr;
    for (const MemoryTotals& totals : planner_->memory_totals()) {
      if (peak == nullptr || totals.Total() > peak->Total()) peak = &totals;
    }
    // A peak of 120 rows gives a budget of 119, which at 64 bytes a row is 7616 bytes. A peak of
    // one row gives 0 and is refused below; MemoryBytes would read a size of 0 as no override at
    // all.
    const int32_t budget_rows = peak == nullptr ? 0 : peak->Total() - 1;
    if (budget_rows < 1 || PastFitDeadline()) {
      return TooLarge(peak == nullptr ? nullptr : peak->layer);
    }
    KORVEX_VLOG(5) << absl::StrFormat(
        "No placement of the buffers in %d rows; planning again with %d rows",
        rows_, budget_rows);
    working_options_.set_narrow_memory_bytes(budget_rows * row_bytes_);
  }
  return FusePreluLayers(std::move(candidate));
}

absl::Status MemoryFitter::TooLarge(const Layer* layer) {
  const absl::Status status = absl::ResourceExhaustedError(
      "Model is too large to fit in on-chip memory.");
  return layer == nullptr ? status : AsLayerRefusal(status, layer->name());
}

absl::StatusOr<std::unique_ptr<LayerGraph>> MemoryFitter::FixOverflows(
    const LayerGraph& input) {
  std::unique_ptr<LayerGraph> graph = CopyLayerGraph(input);
  OverflowList overflows = Replan(*graph);
  if (overflows.empty()) {
    // Planning the same graph again gives the same plan; a verbose log
    // still shows it twice, as it always has.
    if (VerboseEnabled(1)) Replan(*graph);
    return graph;
  }
  // Every retry loop below stops at the fit's time limit, each round of it
  // a rewrite and a full plan of a graph that may have grown.
  if (options_->use_flexible_partitioner()) {
    return absl::UnimplementedError(
        "Spilling/Sharding with flexible partitioner is not supported yet.");
  }
  LogOverflows(overflows);

  KORVEX_ASSIGN_OR_RETURN(
      graph,
      InsertSpills(std::move(graph), &MemoryFitter::SpillScoreForUnshardable,
                   overflows, {}));
  // The second pass scores against the list the first one left, which describes the graph as
  // already spilled.
  KORVEX_ASSIGN_OR_RETURN(
      graph,
      InsertSpills(std::move(graph), &MemoryFitter::SpillScoreForManyShards,
                   overflows, {}));

  // One pooling is sharded per round. The assignment destroys the graph that the record points
  // into, so the next record has to come from the new plan.
  while (const std::optional<MemoryTotals> record =
             FindBigPoolingOverflow(overflows, row_bytes_)) {
    if (PastFitDeadline()) return TooLarge(record->layer);
    KORVEX_ASSIGN_OR_RETURN(graph, ShardBigPooling(*graph, *record));
    overflows = Replan(*graph);
  }

  KORVEX_ASSIGN_OR_RETURN(graph, SplitReshapes(std::move(graph), overflows));

  graph = InsertIdentitiesAfterVectorLayers(*graph, overflows);
  overflows = Replan(*graph);
  LogOverflows(overflows);

  // Each round settles the largest overflow; a round that cannot, round
  // after round, must not run forever.
  while (!overflows.empty()) {
    // The front record is the first in execution order, not necessarily the largest; it only gives
    // the refusal a layer to name.
    if (PastFitDeadline()) return TooLarge(overflows.front().layer);
    KORVEX_ASSIGN_OR_RETURN(graph, ShardLargestOverflow(*graph, overflows));
    overflows = Replan(*graph);
    if (VerboseEnabled(9)) {
      for (const MemoryTotals& record : overflows) {
        KORVEX_VLOG(9) << absl::StrFormat(
            "Found remaining memory overflow in layer '%s' (needs %s)",
            record.layer->name(), MemoryTotalsToString(record));
      }
    }
  }

  graph = MergeOutputShards(std::move(graph));
  graph = ReuseInputShardsThroughSpills(std::move(graph));
  // The two rewrites above may have changed the graph, and Plan reads the planner next, so the
  // last plan must be of the graph returned.
  Replan(*graph);
  return graph;
}

// On entry the list must describe the graph passed in, and on success it describes the graph
// returned. Each round splits the first overflowing reshape that qualifies and searches the new
// list from its start.
absl::StatusOr<std::unique_ptr<LayerGraph>> MemoryFitter::SplitReshapes(
    std::unique_ptr<LayerGraph> graph, OverflowList& overflows) {
  while (true) {
    const auto it = std::find_if(overflows.begin(), overflows.end(),
                                 [](const MemoryTotals& record) {
                                   return CanSplitReshapeAlongZ(*record.layer);
                                 });
    if (it == overflows.end()) return graph;
    if (PastFitDeadline()) return TooLarge(it->layer);
    KORVEX_ASSIGN_OR_RETURN(graph,
                            SplitReshapeConvolutionAlongZ(*graph, *it->layer));
    overflows = Replan(*graph);
  }
}

absl::StatusOr<std::unique_ptr<LayerGraph>> MemoryFitter::FusePreluLayers(
    std::unique_ptr<LayerGraph> graph) {
  if (!options_->model_transformer().prelu_fusion()) return graph;
  NewPlanner();
  Replan(*graph);
  // Names are kept rather than pointers because a successful fusion replaces the graph and its
  // layers. A layer whose trial overflowed is not tried again, even after other fusions.
  absl::flat_hash_set<std::string> tried;
  bool fused = true;
  while (fused) {
    fused = false;
    const LayerOwners partners = FindLoopCarriedLayers(
        std::nullopt, options_->use_flexible_partitioner(), planner_->layers());
    // Copies: every trial plans again.
    absl::flat_hash_map<const Layer*, MemoryTotals> totals;
    for (const MemoryTotals& record : planner_->memory_totals()) {
      totals[record.layer] = record;
    }
    for (Layer* layer : graph->LayersOfType(k::kVector)) {
      if (!IsPreluPattern(*layer) || tried.contains(layer->name())) continue;
      const auto partner = partners.find(layer);
      const auto own = totals.find(layer);
      if (partner == partners.end() || own == totals.end()) continue;
      const auto partner_totals = totals.find(partner->second);
      const int32_t partner_out =
          partner_totals == totals.end() ? 0 : partner_totals->second.out;
      // A cheap test before the costly trial: with 128 rows, a layer total of 100 and a partner
      // output of 30 need 130, so the layer is skipped. It is not added to the tried names and is
      // looked at again after a later fusion.
      if (rows_ < own->second.Total() + partner_out) continue;
      std::unique_ptr<LayerGraph> trial = FusePreluPattern(*graph, *layer);
      if (Replan(*trial).empty()) {
        KORVEX_VLOG(3) << absl::StrFormat(
            "Fusing %s for PRELU optimization: %s", layer->name(),
            layer->ToString());
        // This destroys the graph that the layer list, partners and totals point into, hence the
        // log line before it and the break after it. The outer loop gathers them again from the
        // trial's plan, which the planner already holds.
        graph = std::move(trial);
        fused = true;
        break;
      }
      // The trial is dropped, so the planner is brought back to the graph that is kept and does
      // not end on the rejected one.
      Replan(*graph);
      tried.insert(layer->name());
    }
  }
  return graph;
}

absl::flat_hash_map<std::string, model::TensorDistribution>
BuildOutputDistributions(MemoryFitter& fitter, const LayerGraph& graph) {
  // A planner of its own leaves the fitter's current plan and positions untouched, though the two
  // share the pools. It uses the caller's options, without any lowered budget.
  MemoryPlanner planner(fitter.config(), fitter.options(), fitter.parallelism(),
                        fitter.narrow_memory_buffer_pool(),
                        fitter.narrow_memory_slice_pool());
  planner.Run(graph, fitter.fitter_policy(), fitter.partition_policies());
  absl::flat_hash_map<std::string, model::TensorDistribution> distributions;
  for (const Layer* layer : graph.layers()) {
    distributions[layer->name()] = planner.ComputeOutputDistribution(*layer);
  }
  return distributions;
}

}  // namespace korvex
