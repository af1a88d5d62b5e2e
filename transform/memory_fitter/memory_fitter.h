#ifndef KORVEX_TRANSFORM_MEMORY_FITTER_MEMORY_FITTER_H_
#define KORVEX_TRANSFORM_MEMORY_FITTER_MEMORY_FITTER_H_

// Makes a model fit the narrow memory of a tile. It measures every
// candidate with the memory planner and, where a step overflows, spills
// long-lived tensors off chip, shards large layers along y and x (with
// halos) or along z, and merges pieces back where memory allows. It then
// proves the plan by placing every planned buffer with the integer-program
// allocator; when no placement exists it lowers its own budget below the
// peak that did not fit and starts over.
//
// The object outlives the phase: later phases build planners from its
// settings and pools.

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/time/clock.h"
#include "absl/time/time.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "loops/sync/parallelism.h"
#include "memory/buffer_lifetime.h"
#include "memory/memory_planner.h"
#include "memory/narrow_memory_pools.h"
#include "memory/policies/fitting_policies.h"
#include "model/graph/layer_graph.h"

namespace korvex {

// Overflowing steps of a plan, in execution order.
using OverflowList = std::vector<MemoryTotals>;

// Whether spilling around the overflows that remain after a shard attempt
// of `group` is labour lost. It is when some record overflows on its
// layer's own inputs, output and scratch alone, which no spill frees, so
// that the attempt cannot settle; and when the records the spills would
// leave cannot change the next grid either, which grows by a row of shards
// (with `grow_by_rows`) only while a shard of an input overflows: the group
// holds no input, or an input shard overflows on its own rows already.
bool SpillsCannotSettle(const OverflowList& remaining,
                        const std::vector<const Layer*>& group, int32_t rows,
                        bool grow_by_rows);

class MemoryFitter {
 public:
  // Places `buffers` in `capacity` rows: OK when every buffer got a base,
  // FAILED_PRECONDITION when no placement exists, another error when the
  // search could not decide.
  using BufferPlacement = std::function<absl::Status(
      const std::vector<memory::BufferLifetime>& buffers, int32_t capacity)>;

  // A spill score: the distance of producer and consumer, or kNoScore.
  using SpillPredicate = int32_t (MemoryFitter::*)(const Layer& producer,
                                                   const Layer& consumer,
                                                   const OverflowList&) const;
  static constexpr int32_t kNoScore = INT32_MIN;

  // All three are borrowed and required (fatal when null). A memory size
  // that is not a whole number of rows is fatal.
  MemoryFitter(const ChipConfig* config, const Parallelism* parallelism,
               const CompilerOptions* options);
  MemoryFitter(const MemoryFitter&) = delete;
  MemoryFitter& operator=(const MemoryFitter&) = delete;

  // The phase: a copy of `graph` in which, by the planner's measure, every
  // step fits and every buffer has been placed. The input is never changed.
  absl::StatusOr<std::unique_ptr<LayerGraph>> Plan(const LayerGraph& graph);

  // One fitting attempt under the current budget. The planner is left on
  // the plan of the graph returned: a graph that fits at once is planned
  // once, not twice (twice when verbose logging is on, for the log).
  absl::StatusOr<std::unique_ptr<LayerGraph>> FixOverflows(
      const LayerGraph& graph);

  // Fuses PReLU patterns whose fusion still fits (memory-fitter settings
  // field 6).
  absl::StatusOr<std::unique_ptr<LayerGraph>> FusePreluLayers(
      std::unique_ptr<LayerGraph> graph);

  // ---- Spills. InsertSpills returns the new graph and leaves its overflow
  // list in `overflows`. Past the fit's time limit no further producer is
  // spilled.
  absl::StatusOr<std::unique_ptr<LayerGraph>> InsertSpills(
      std::unique_ptr<LayerGraph> graph, SpillPredicate predicate,
      OverflowList& overflows, const std::vector<const Layer*>& excluded);
  int32_t SpillScoreForUnshardable(const Layer& producer, const Layer& consumer,
                                   const OverflowList& overflows) const;
  int32_t SpillScoreForManyShards(const Layer& producer, const Layer& consumer,
                                  const OverflowList& overflows) const;
  int32_t SpillScoreForRemainingOverflow(const Layer& producer,
                                         const Layer& consumer,
                                         const OverflowList& overflows) const;
  // The producer's best score over its consumers; `consumers` receives the
  // consumers that scored.
  int32_t ScoreSpillProducer(const Layer& producer,
                             const OverflowList& overflows,
                             SpillPredicate predicate,
                             std::vector<const Layer*>& consumers) const;

  // ---- Sharding.
  absl::StatusOr<std::unique_ptr<LayerGraph>> ShardBigPooling(
      const LayerGraph& graph, const MemoryTotals& record);
  absl::StatusOr<std::unique_ptr<LayerGraph>> ShardLargestOverflow(
      const LayerGraph& graph, const OverflowList& overflows);
  absl::StatusOr<std::unique_ptr<LayerGraph>> ShardAlongZ(
      const LayerGraph& graph, const MemoryTotals& record);

  // ---- Local rewrites.
  std::unique_ptr<LayerGraph> InsertIdentitiesAfterVectorLayers(
      const LayerGraph& graph, const OverflowList& overflows);
  std::unique_ptr<LayerGraph> MergeOutputShards(
      std::unique_ptr<LayerGraph> graph);
  std::unique_ptr<LayerGraph> ReuseInputShardsThroughSpills(
      std::unique_ptr<LayerGraph> graph);

  // Plans `graph` with the current planner; the overflowing steps.
  OverflowList Replan(const LayerGraph& graph);

  // RESOURCE_EXHAUSTED "Model is too large to fit in on-chip memory.",
  // naming `layer` when there is one.
  static absl::Status TooLarge(const Layer* layer);
  // Whether the fit under way (a call of Plan, all its attempts and every
  // retry loop of them) has run past its time limit: more than the limit's
  // milliseconds since it began, so that a fast first retry still runs
  // with a limit of 0. Every retry loop stops there.
  bool PastFitDeadline() const {
    return absl::ToInt64Milliseconds(clock_() - fit_start_) >
           fit_time_limit_ms_;
  }

  // Tests replace the allocator's verdict, and the clock the time limit is
  // read on.
  void set_buffer_placement(BufferPlacement placement) {
    buffer_placement_ = std::move(placement);
  }
  using Clock = std::function<absl::Time()>;
  void set_clock(Clock clock) { clock_ = std::move(clock); }

  const ChipConfig* config() const { return config_; }
  const Parallelism* parallelism() const { return parallelism_; }
  const CompilerOptions* options() const { return options_; }
  // The options of the last planner, with the lowered budget.
  const CompilerOptions& working_options() const { return working_options_; }
  NarrowMemoryBufferPool* narrow_memory_buffer_pool() {
    return &narrow_memory_buffer_pool_;
  }
  NarrowMemorySlicePool* narrow_memory_slice_pool() {
    return &narrow_memory_slice_pool_;
  }
  const MemoryFitterPolicy& fitter_policy() const { return *fitter_policy_; }
  const FitterPolicies& partition_policies() const {
    return partition_policies_;
  }
  // Describes the last graph planned.
  MemoryPlanner& planner() { return *planner_; }
  int32_t memory_bytes() const { return memory_bytes_; }
  int32_t rows() const { return rows_; }
  int32_t row_bytes() const { return row_bytes_; }
  int32_t fit_time_limit_ms() const { return fit_time_limit_ms_; }

 private:
  void NewPlanner();
  absl::Status PlaceBuffers();
  absl::StatusOr<std::unique_ptr<LayerGraph>> Optimize(
      const LayerGraph& graph) const;
  // A position in the planner's execution order; absent layers are one
  // past the last.
  int32_t Position(const Layer& layer) const;
  // The producer-to-consumer distance when it is at least `min_distance`
  // and a step between them has a record that passes `test`.
  int32_t DistanceAcross(
      const Layer& producer, const Layer& consumer, int32_t min_distance,
      const OverflowList& overflows,
      const std::function<bool(const MemoryTotals&)>& test) const;
  absl::StatusOr<std::unique_ptr<LayerGraph>> SplitReshapes(
      std::unique_ptr<LayerGraph> graph, OverflowList& overflows);
  void LogOverflows(const OverflowList& overflows) const;

  const ChipConfig* config_;
  const Parallelism* parallelism_;
  const CompilerOptions* options_;
  int32_t memory_bytes_;
  int32_t fit_time_limit_ms_;
  // When the fit under way began; none runs at first.
  absl::Time fit_start_ = absl::InfiniteFuture();
  Clock clock_ = [] { return absl::Now(); };
  int32_t row_bytes_;
  int32_t rows_;
  NarrowMemoryBufferPool narrow_memory_buffer_pool_;
  NarrowMemorySlicePool narrow_memory_slice_pool_;
  CompilerOptions working_options_;
  std::unique_ptr<MemoryPlanner> planner_;
  std::unique_ptr<MemoryFitterPolicy> fitter_policy_;
  FitterPolicies partition_policies_;
  BufferPlacement buffer_placement_;
  // Layer positions of the planner's last order.
  absl::flat_hash_map<const Layer*, int32_t> positions_;
};

// Every layer's output distribution, by name, as a planner with the
// fitter's settings lays out `graph`.
absl::flat_hash_map<std::string, model::TensorDistribution>
BuildOutputDistributions(MemoryFitter& fitter, const LayerGraph& graph);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_MEMORY_FITTER_MEMORY_FITTER_H_
