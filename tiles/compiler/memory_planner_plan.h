/*
 * Adapts the memory planner to the NarrowMemoryPlan interface that the tensor-graph compiler works
 * through, so another plan can take its place in tests. Each method hands its arguments to the one
 * planner held inside and adds no checks or state of its own. The compiler calls Run first, then
 * reads layers, slices, distributions and ownership from the plan, and adjusts the blocks through
 * the setters before it allocates narrow memory.
 */
#ifndef KORVEX_TILES_COMPILER_MEMORY_PLANNER_PLAN_H_
#define KORVEX_TILES_COMPILER_MEMORY_PLANNER_PLAN_H_

#include <memory>

#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "loops/sync/parallelism.h"
#include "memory/memory_planner.h"
#include "memory/narrow_memory_pools.h"
#include "tiles/compile_state/narrow_memory_plan.h"

namespace korvex::tiles {

// The memory planner's plan, as the tensor-graph compiler reads it.
class MemoryPlannerPlan : public NarrowMemoryPlan {
 public:
  // The pointers are passed on without taking ownership. The compiler hands in the addresses of
  // its own configuration, parallelism and pools, which it declares before its plan, so they are
  // destroyed after it.
  MemoryPlannerPlan(const ChipConfig* config, const CompilerOptions* options,
                    const Parallelism* parallelism,
                    NarrowMemoryBufferPool* buffers,
                    NarrowMemorySlicePool* slices)
      : planner_(config, options, parallelism, buffers, slices) {}

  void Run(const LayerGraph& graph,
           const MemoryFitterPolicy& memory_fitter_policy,
           const FitterPolicies& fitter_policies) override {
    planner_.Run(graph, memory_fitter_policy, fitter_policies);
  }
  const std::vector<Layer*>& layers() const override {
    return planner_.layers();
  }
  const model::TensorBox& OutputSlice(int32_t row, int32_t column,
                                      const Layer& layer) const override {
    return planner_.OutputSlice(row, column, layer);
  }
  const model::TensorBox& InputSlice(int32_t row, int32_t column,
                                     const Layer& layer,
                                     int32_t input) const override {
    return planner_.InputSlice(row, column, layer, input);
  }
  TileBoxGrid OutputLayerEntries(const Layer& layer) const override {
    return planner_.OutputLayerEntries(layer);
  }
  bool UnionOutputSliceMatches(const Layer& layer) const override {
    return planner_.UnionOutputSliceMatches(layer);
  }
  bool UnionOutputSliceStandsApart(const Layer& layer) const override {
    return planner_.UnionOutputSliceStandsApart(layer);
  }
  model::TensorDistribution ComputeOutputDistribution(
      const Layer& layer) const override {
    return planner_.ComputeOutputDistribution(layer);
  }
  // Returned by value, so the caller holds a map of its own; the compiler takes it once and uses
  // it for both the source check and the graph population.
  absl::flat_hash_map<const Layer*, model::TensorDistribution>
  AllocationDistributions() const override {
    return planner_.BufferDistributions();
  }
  const absl::flat_hash_map<const Layer*, Layer*>& memory_ownership_map()
      const override {
    return planner_.memory_ownership_map();
  }
  const std::vector<memory::BufferLifetime>& buffers() const override {
    return planner_.buffers();
  }
  const memory::BufferLifetime& FindBuffer(
      const std::string& id) const override {
    return planner_.FindBuffer(id);
  }
  void SetBufferRows(const std::string& id, int32_t rows) override {
    planner_.SetBufferRows(id, rows);
  }
  // Kept apart from SetBufferRows because UpdateMemoryBlocks may resize a block live inside one
  // graph, but may only grow the others.
  void RaiseBufferRows(const std::string& id, int32_t rows) override {
    planner_.GrowBufferRows(id, rows);
  }
  // An earlier start lengthens the block's lifetime, so it can overlap more blocks when rows are
  // assigned.
  void LowerBufferStart(const std::string& id, int32_t step) override {
    planner_.ExtendBufferStart(id, step);
  }
  void MergeBufferAlignment(const std::string& id, int32_t alignment) override {
    planner_.MergeBufferAlignment(id, alignment);
  }

 private:
  MemoryPlanner planner_;
};

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_COMPILER_MEMORY_PLANNER_PLAN_H_
