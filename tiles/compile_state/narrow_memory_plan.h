#ifndef KORVEX_TILES_COMPILE_STATE_NARROW_MEMORY_PLAN_H_
#define KORVEX_TILES_COMPILE_STATE_NARROW_MEMORY_PLAN_H_

#include <cstdint>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "memory/buffer_lifetime.h"
#include "memory/narrow_memory_pools.h"
#include "memory/policies/fitting_policies.h"
#include "model/graph/layer_graph.h"
#include "model/layers/layer.h"
#include "model/shapes/tensor_distribution.h"
#include "model/shapes/tensor_layout.h"

// What the tensor-graph pipeline reads of the narrow-memory plan of a
// model, and the adjustments it makes to it. The memory planner answers in
// the real compile; tests answer with plans of their own. The plan fills
// the narrow buffer and slice pools its owner hands it. An absent layer or
// buffer name is fatal.

namespace korvex::tiles {

class NarrowMemoryPlan {
 public:
  virtual ~NarrowMemoryPlan() = default;

  virtual void Run(const LayerGraph& graph,
                   const MemoryFitterPolicy& memory_fitter_policy,
                   const FitterPolicies& fitter_policies) = 0;

  // The time axis of every lifetime.
  virtual const std::vector<Layer*>& layers() const = 0;
  // A tile's piece of the layer's output (with its extra extents in the
  // tail) and of each input.
  virtual const model::TensorBox& OutputSlice(int32_t row, int32_t column,
                                              const Layer& layer) const = 0;
  virtual const model::TensorBox& InputSlice(int32_t row, int32_t column,
                                             const Layer& layer,
                                             int32_t input) const = 0;
  virtual TileBoxGrid OutputLayerEntries(const Layer& layer) const = 0;
  // Whether the layer's union output slice agrees with its tile boxes (it
  // then keeps ring buffers).
  virtual bool UnionOutputSliceMatches(const Layer& layer) const = 0;
  // Whether some tile must hold output its neighbours computed apart from
  // its own (it then keeps ring buffers, for tile-to-tile movement).
  virtual bool UnionOutputSliceStandsApart(const Layer& layer) const {
    (void)layer;
    return false;
  }
  virtual model::TensorDistribution ComputeOutputDistribution(
      const Layer& layer) const = 0;
  // Every layer's allocated output buffers over the tile grid.
  virtual absl::flat_hash_map<const Layer*, model::TensorDistribution>
  AllocationDistributions() const = 0;
  // Every layer to the layer whose buffer holds its output.
  virtual const absl::flat_hash_map<const Layer*, Layer*>&
  memory_ownership_map() const = 0;

  // The narrow-memory blocks in plan order.
  virtual const std::vector<memory::BufferLifetime>& buffers() const = 0;
  virtual const memory::BufferLifetime& FindBuffer(
      const std::string& id) const = 0;
  virtual void SetBufferRows(const std::string& id, int32_t rows) = 0;
  // Rows become at least `rows`; the start at most `step`.
  virtual void RaiseBufferRows(const std::string& id, int32_t rows) = 0;
  virtual void LowerBufferStart(const std::string& id, int32_t step) = 0;
  // The alignment becomes the least common multiple of both.
  virtual void MergeBufferAlignment(const std::string& id,
                                    int32_t alignment) = 0;
};

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_COMPILE_STATE_NARROW_MEMORY_PLAN_H_
