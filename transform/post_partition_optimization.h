#ifndef KORVEX_TRANSFORM_POST_PARTITION_OPTIMIZATION_H_
#define KORVEX_TRANSFORM_POST_PARTITION_OPTIMIZATION_H_

// The last rewriting phase, run with the flexible partitioner. Knowing how
// every layer's output lies on the tiles, it turns a reshape followed by a
// permute inside a tensor movement whose output every tile holds whole
// into a permute followed by a reshape, and merges sibling tensor
// movements that do exactly the same thing.

#include <array>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "model/build/transformation_pass.h"
#include "model/shapes/tensor_distribution.h"

namespace korvex {

// How each layer's output lies on the tiles, by layer name.
using OutputDistributions =
    absl::flat_hash_map<std::string, model::TensorDistribution>;

// A run of output dimensions that take adjacent input dimensions in their
// own order (a permute group), or the input dimensions that make up one
// such run (a reshape group); dimensions are indices counted from z.
struct DimensionGroup {
  int32_t id = 0;
  std::vector<int32_t> dimensions;
};

class PostPartitionOptimization : public TransformationPass {
 public:
  // The table is borrowed and must outlive the pass.
  PostPartitionOptimization(const LayerGraph& graph,
                            const OutputDistributions& distributions)
      : TransformationPass(graph), distributions_(distributions) {}

  // Always OK.
  absl::Status Run() override { return OptimizeMovements(); }

  absl::Status OptimizeMovements();
  void ReorderReshapePermute(const std::string& movement);
  void MergeDuplicateMovements(const std::string& producer);

 private:
  const model::TensorDistribution& DistributionOf(
      const std::string& layer) const;

  const OutputDistributions& distributions_;
};

// The runs of output dimensions of a permutation (entries counted from z)
// that take adjacent input dimensions in order, numbered from 0.
std::vector<DimensionGroup> PermuteGroups(const std::array<int, 4>& entries);

// "[3] [2 1]": each group in brackets, its dimensions and the groups
// separated by one blank.
std::string GroupsToString(const std::vector<DimensionGroup>& groups);
// "3 0 2 1".
std::string PermutationToString(const std::array<int, 4>& entries);

}  // namespace korvex

#endif  // KORVEX_TRANSFORM_POST_PARTITION_OPTIMIZATION_H_
