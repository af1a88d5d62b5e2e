#ifndef KORVEX_TILES_COMPILE_STATE_TESTING_PLAN_DOUBLE_H_
#define KORVEX_TILES_COMPILE_STATE_TESTING_PLAN_DOUBLE_H_

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "loops/sync/parallelism.h"
#include "memory/narrow_memory_pools.h"
#include "tiles/compile_state/narrow_memory_plan.h"

// A narrow-memory plan for tests: every layer's whole output on tile
// [0][0] of the tile group, in a buffer of its own named after it, live
// from its step to its last consumer's; every other tile holds nothing.
// Tests may change any part of it after Run.

namespace korvex::tiles::testing {

class PlanDouble : public NarrowMemoryPlan {
 public:
  // `adjust` runs at the end of Run, over the plan and its pools.
  using Adjustment = std::function<void(PlanDouble& plan, const LayerGraph&,
                                        NarrowMemoryBufferPool& buffers,
                                        NarrowMemorySlicePool& slices)>;
  PlanDouble(const Parallelism* parallelism, NarrowMemoryBufferPool* buffers,
             NarrowMemorySlicePool* slices, Adjustment adjust = nullptr)
      : parallelism_(parallelism),
        buffers_(buffers),
        slices_(slices),
        adjust_(std::move(adjust)) {}

  void Run(const LayerGraph& graph, const MemoryFitterPolicy&,
           const FitterPolicies&) override;

  const std::vector<Layer*>& layers() const override { return layers_; }
  const model::TensorBox& OutputSlice(int32_t row, int32_t column,
                                      const Layer& layer) const override;
  const model::TensorBox& InputSlice(int32_t row, int32_t column,
                                     const Layer& layer,
                                     int32_t input) const override;
  TileBoxGrid OutputLayerEntries(const Layer& layer) const override;
  bool UnionOutputSliceMatches(const Layer& layer) const override {
    return union_slice_matches.contains(&layer);
  }
  bool UnionOutputSliceStandsApart(const Layer& layer) const override {
    return union_slice_stands_apart.contains(&layer);
  }
  model::TensorDistribution ComputeOutputDistribution(
      const Layer& layer) const override;
  absl::flat_hash_map<const Layer*, model::TensorDistribution>
  AllocationDistributions() const override;
  const absl::flat_hash_map<const Layer*, Layer*>& memory_ownership_map()
      const override {
    return ownership;
  }
  const std::vector<memory::BufferLifetime>& buffers() const override {
    return blocks;
  }
  const memory::BufferLifetime& FindBuffer(
      const std::string& id) const override;
  void SetBufferRows(const std::string& id, int32_t rows) override;
  void RaiseBufferRows(const std::string& id, int32_t rows) override;
  void LowerBufferStart(const std::string& id, int32_t step) override;
  void MergeBufferAlignment(const std::string& id, int32_t alignment) override;

  // Changeable after Run.
  absl::flat_hash_map<const Layer*, Layer*> ownership;
  std::vector<memory::BufferLifetime> blocks;
  absl::flat_hash_set<const Layer*> union_slice_matches;
  absl::flat_hash_set<const Layer*> union_slice_stands_apart;
  // Per layer [row][column].
  absl::flat_hash_map<const Layer*, TileBoxGrid> output_slices;
  // Per layer [row][column][input].
  absl::flat_hash_map<const Layer*,
                      std::vector<std::vector<std::vector<model::TensorBox>>>>
      input_slices;

 private:
  memory::BufferLifetime& MutableBlock(const std::string& id);
  model::TensorDistribution DistributionOf(const Layer& layer) const;

  const Parallelism* parallelism_;
  NarrowMemoryBufferPool* buffers_;
  NarrowMemorySlicePool* slices_;
  Adjustment adjust_;
  std::vector<Layer*> layers_;
};

}  // namespace korvex::tiles::testing

#endif  // KORVEX_TILES_COMPILE_STATE_TESTING_PLAN_DOUBLE_H_
