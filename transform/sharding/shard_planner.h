#ifndef KORVEX_TRANSFORM_SHARDING_SHARD_PLANNER_H_
#define KORVEX_TRANSFORM_SHARDING_SHARD_PLANNER_H_

// Plans a sharding before any layer is built: which rectangles of its
// output each copy of each group layer computes and which rectangles of its
// input that copy reads. Sinks are split evenly; every other layer computes
// what its consumers at the same shard position read, planned backwards so
// that each producer follows all of its consumers.

#include <cstdint>
#include <vector>

#include "absl/status/statusor.h"
#include "config/chip_config.pb.h"
#include "model/layers/layer.h"
#include "transform/sharding/shard_plan.h"

namespace korvex::sharding {

class ShardPlanner {
 public:
  // `config` is required. A group that is not connected, has no source or
  // sink, or holds a cycle is fatal.
  ShardPlanner(const std::vector<const Layer*>& layers,
               const ChipConfig* config);

  // A plan with y_shards x x_shards ShardSpec entries for every group layer, or
  // "Sharding failed: Activations too large", also when a sink has fewer
  // rows or columns than shards. Counts below 1 are fatal.
  absl::StatusOr<ShardPlan> PlanShards(int32_t y_shards,
                                       int32_t x_shards) const;

  const std::vector<const Layer*>& sources() const { return sources_; }
  const std::vector<const Layer*>& sinks() const { return sinks_; }
  const std::vector<const Layer*>& order() const { return order_; }

 private:
  std::vector<const Layer*> layers_;
  std::vector<const Layer*> sources_;
  std::vector<const Layer*> sinks_;
  std::vector<const Layer*> order_;
  const ChipConfig* config_;
};

// Whether a walk over inputs and consumers inside the group reaches every
// layer from the first.
bool IsConnectedGroup(const std::vector<const Layer*>& layers);

// Sinks first; a layer joins once all its consumers in the group are done.
std::vector<const Layer*> ConsumersFirstOrder(
    const std::vector<const Layer*>& layers,
    const std::vector<const Layer*>& sinks);

}  // namespace korvex::sharding

#endif  // KORVEX_TRANSFORM_SHARDING_SHARD_PLANNER_H_
