#ifndef KORVEX_MEMORY_OUTPUT_PARTITIONER_H_
#define KORVEX_MEMORY_OUTPUT_PARTITIONER_H_

// Output partitioning by distributions (the flexible partitioner, compiler
// option 37): every layer first chooses the dimensions along which its
// output is split over the tile group, layers without a preference follow
// their neighbourhood, each choice becomes a tensor distribution, the needs
// of every layer are pushed up into the tensor movements that feed it and
// down into the input/output and padding layers that follow it, and last
// the layouts of layers that share an owner's memory are made the owner's.
// Broken invariants are fatal checks; nothing here returns a status.

#include <cstdint>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "memory/buffer_owner_search.h"
#include "model/graph/layer_graph.h"
#include "model/layers/layer.h"
#include "model/shapes/region.h"
#include "model/shapes/region_2d.h"
#include "model/shapes/tensor_distribution.h"

namespace korvex {

// The dimensions (0 z, 1 x, 2 y, 3 batch) an output is split along; empty:
// the whole output on tile (0, 0).
using PartitionMethod = std::set<int>;

// The names of its ids in ascending order: {1, 2} is "xy", {} is "".
std::string PartitionMethodName(const PartitionMethod& method);

// {z} for a single-pixel output, else {x, y}.
PartitionMethod DefaultPartitionMethod(const Layer& layer);

// The compute layers reached through data-movement layers, in link order
// (a layer reached twice is listed twice).
std::vector<const Layer*> NearestComputeConsumers(const Layer& layer);
std::vector<const Layer*> NearestComputeProducers(const Layer& layer);

class OutputPartitioner {
 public:
  // model, config and options are required (fatal when null).
  OutputPartitioner(const LayerGraph* model, const ChipConfig* config,
                    const CompilerOptions* options,
                    const model::Region2D& tile_region,
                    const std::vector<Layer*>& layer_order);

  // Decides every layer's distribution, method and owner.
  void Run();

  // The layer's decided distribution; fatal without one.
  const model::TensorDistribution& Distribution(const Layer& layer) const;
  // Every layer is given a distribution exactly once (fatal otherwise).
  void SetDistribution(const Layer& layer,
                       const model::TensorDistribution& distribution);

  // ---- Method selection.
  std::vector<Layer*> PriorityOrder() const;
  void AssignPartitionMethods(const std::vector<Layer*>& order);
  PartitionMethod PreferredMethod(const Layer& layer);
  // A two-id method is kept only when splitting both dimensions leaves the
  // tiles less to do than splitting the coarser one alone.
  PartitionMethod RefineTwoDimensionMethod(const PartitionMethod& method,
                                           const model::Region& output) const;
  std::optional<PartitionMethod> VoteMethodOfNeighbours(const Layer& layer);

  // ---- Convolutions and the z alignment.
  PartitionMethod ConvolutionMethod(const Layer& layer);
  int32_t ZAlignment(const Layer& layer);

  // ---- Distributions.
  void DecideOutputDistribution(const Layer& layer);
  model::TensorDistribution PartitionShape(const model::Region& shape,
                                           const PartitionMethod& method,
                                           int32_t z_alignment) const;
  void PropagateUp(const Layer& layer);
  void PropagateDown(const Layer& layer);
  void RelayoutOutput(const Layer& output, int32_t mode);

  // ---- Layouts and checks.
  void ApplyOwnerLayouts();
  void AvoidBankConflicts();
  void VerifyDistributions() const;

  const absl::flat_hash_map<const Layer*, PartitionMethod>& partition_methods()
      const {
    return partition_methods_;
  }
  const LayerOwners& layer_owners() const { return layer_owners_; }
  int32_t narrow_memory_bytes() const { return narrow_memory_bytes_; }

 private:
  // Boundary of an undecided group: producers and consumers with a method,
  // one per output size.
  struct Boundary {
    absl::flat_hash_map<const Layer*, bool> visited;
    std::map<int32_t, const Layer*> producers;
    std::map<int32_t, const Layer*> consumers;
  };
  void CollectUndecidedGroup(const Layer& layer, Boundary& boundary);
  PartitionMethod MethodOfGroupBoundary(const Boundary& boundary) const;
  model::TensorDistribution& MutableDistribution(const Layer& layer);
  int32_t TileCount() const;

  const LayerGraph* model_;
  const ChipConfig* config_;
  const CompilerOptions* options_;
  const ChipConfig* config_view_;
  int32_t narrow_memory_bytes_;
  model::Region2D tile_region_;
  std::vector<Layer*> layer_order_;
  absl::flat_hash_map<const Layer*, model::TensorDistribution>
      output_distributions_;
  absl::flat_hash_map<const Layer*, PartitionMethod> partition_methods_;
  LayerOwners layer_owners_;
};

// The input regions `layer` needs for each piece of `distribution`, as the
// distribution of its input `input`.
model::TensorDistribution RequiredInputDistribution(
    const Layer& layer, const model::TensorDistribution& distribution,
    int input);

// For a movement that ends in a duplicate feeding its first reader, each
// piece narrowed to the first element of every duplicated dimension (two x
// elements for an adding or subtracting VECTOR reader); a copy otherwise.
model::TensorDistribution NarrowDuplicatedDimensions(
    const Layer& layer, const model::TensorDistribution& distribution);

// Empty when equal; otherwise both distributions as text.
std::string CheckDistributionsEqual(const model::TensorDistribution& a,
                                    const model::TensorDistribution& b);

// "row<separator>column".
std::string TilePositionToString(const model::TilePosition& position,
                                 const std::string& separator);

}  // namespace korvex

#endif  // KORVEX_MEMORY_OUTPUT_PARTITIONER_H_
