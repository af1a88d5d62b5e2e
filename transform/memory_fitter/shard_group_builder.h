#ifndef KORVEX_TRANSFORM_MEMORY_FITTER_SHARD_GROUP_BUILDER_H_
#define KORVEX_TRANSFORM_MEMORY_FITTER_SHARD_GROUP_BUILDER_H_

// Chooses the layers sharded together with an overflowing layer. Pieces
// flow from layer to layer inside a group without being joined, while at
// its borders the whole tensor is sliced or joined; so the group grows from
// the overflowing layer up to a cheap start and down to a cheap end, then,
// until nothing changes, across the paths where it meets the rest of the
// model.

#include <cstdint>
#include <vector>

#include "config/chip_config.pb.h"
#include "memory/buffer_owner_search.h"
#include "memory/memory_planner.h"
#include "model/layers/layer.h"

namespace korvex {

using ShardGroup = std::vector<const Layer*>;

class ShardGroupBuilder {
 public:
  ShardGroupBuilder(const ChipConfig* config, int32_t memory_bytes);

  // The group around `target`, in the order layers were added.
  // `loop_carried` must hold every layer met (fatal otherwise).
  ShardGroup Build(const Layer& target,
                   const std::vector<MemoryTotals>& overflows,
                   const LayerOwners& loop_carried);

  // The walks to a cheap start above and a cheap end below a layer; the end
  // is null for a thin layer.
  const Layer* FindChainStart(const Layer& layer) const;
  const Layer* FindChainEnd(const Layer& layer) const;

 private:
  bool Member(const Layer* layer) const;
  bool Append(const Layer* layer);
  bool HasRecord(const Layer* layer) const;
  int32_t OutputBytes(const Layer& layer) const;
  int32_t InputBytes(const Layer& layer) const;
  int32_t VectorInputBytes(const Layer& layer) const;
  bool Thin(const Layer& layer) const;

  bool AddPathUp(const Layer& from, const Layer& to);
  bool AddChain(const Layer& from, const Layer& to);
  bool ExpandUpstream(const Layer& layer);
  bool AbsorbDownstream(const Layer& layer, const ShardGroup& borders);
  bool ExpandMultiInputs(const ShardGroup& borders);
  bool ExpandMultiPaths(const ShardGroup& borders);
  int32_t DownstreamBytes(const Layer& layer) const;
  void ExpandFetchJoins(const ShardGroup& borders);
  bool ExpandJoinedConsumers();
  bool ExpandZConcatenations();
  bool AddRescalingBridges(const ShardGroup& borders);
  void AddLargeOutputConsumers(const ShardGroup& borders);
  bool AddBroadcastInputs(const ShardGroup& borders);
  bool IsRescalingBridge(const Layer& layer) const;
  const Layer& Partner(const Layer& layer) const;
  std::string GroupText() const;

  const ChipConfig* config_;
  int32_t memory_bytes_;
  int32_t row_bytes_;
  ShardGroup group_;
  const std::vector<MemoryTotals>* overflows_ = nullptr;
  const LayerOwners* loop_carried_ = nullptr;
};

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_MEMORY_FITTER_SHARD_GROUP_BUILDER_H_
