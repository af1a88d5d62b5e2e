#ifndef KORVEX_REDISTRIBUTION_REDISTRIBUTION_STEPS_H_
#define KORVEX_REDISTRIBUTION_REDISTRIBUTION_STEPS_H_

// A redistribution moves one tensor from a source distribution over the
// tiles to a target one as an ordered list of steps: each names the
// distribution the data has after it and the kind of operation that
// produces it from the one before. The step list lives inside one planning
// call; the moves and the memory requirements derived from it outlive it.

#include <array>
#include <cstdint>
#include <list>
#include <optional>
#include <string>

#include "absl/strings/string_view.h"
#include "config/chip_config.pb.h"
#include "model/shapes/region.h"
#include "model/shapes/tensor_distribution.h"

namespace korvex::tiles {

enum RedistributionStepKind : int32_t {
  kIdentityStep = 0,
  kBroadcastStep = 1,
  kDuplicateStep = 2,
  kPadStep = 3,
  kUnpadStep = 4,
  // View steps: they change how the data of the step before is indexed,
  // never where it lives.
  kReinterpretStep = 5,
  kReshapeStep = 6,
  kPermuteStep = 7,
  kScatterStep = 8,
};

// "identity", "broadcast", ..., "scatter"; fatal outside 0..8.
std::string RedistributionStepKindName(int32_t kind);

inline bool IsViewStepKind(int32_t kind) {
  return static_cast<uint32_t>(kind - kReinterpretStep) < 3;
}

struct RedistributionStep {
  RedistributionStep(std::string name, int32_t kind,
                     model::TensorDistribution distribution);

  bool is_view() const { return IsViewStepKind(kind); }

  std::string name;
  int32_t kind;
  // Permute steps: the permutation of the transform (region positions, as
  // TensorTransform holds it).
  std::optional<std::array<int32_t, 4>> permutation;
  // Unpad steps: the Region whose data the step keeps.
  std::optional<model::Region> region;
  // Where the data is after the step.
  model::TensorDistribution distribution;
  // The buffer holding the step's data; 0 is the source data's.
  std::optional<int32_t> allocation_id;
};

// Execution order. Passes rely on iterators to other steps staying valid
// while they insert and erase.
using RedistributionStepList = std::list<RedistributionStep>;

// One step that really moves data, in step order.
struct RedistributionMove {
  std::string name;
  int32_t kind = kIdentityStep;
  model::TensorDistribution source_distribution;
  model::TensorDistribution dest_distribution;
  int32_t source_allocation_id = 0;
  int32_t dest_allocation_id = 0;
};

using RedistributionMoveList = std::list<RedistributionMove>;

// The scratch memory a redistribution needs per tile, in elements.
struct RedistributionMemoryRequirements {
  model::TileGrid<int32_t> first_buffer_sizes;
  model::TileGrid<int32_t> second_buffer_sizes;
  model::TileGrid<int32_t> scatter_buffer_sizes;
  bool first_buffer_broadcast = false;
  bool second_buffer_broadcast = false;
  bool dest_is_broadcast = false;
  bool has_pad = false;
  // Some padding a pad step adds does not start and end on whole
  // narrow-memory rows along z.
  bool has_unaligned_pad = false;
};

// "  %25s (%2d): %12s %s": name, allocation id (-1 when absent), kind name
// and the one-line distribution.
std::string RedistributionStepToString(const RedistributionStep& step);
// The title and one line per step, at verbose level 4 only.
void DumpRedistributionSteps(absl::string_view title,
                             const RedistributionStepList& steps);

// Tensor elements per narrow-memory row; the row width must be a positive
// multiple of `element_bytes` (fatal otherwise).
int32_t RowElements(const ChipConfig& config, int32_t element_bytes);

// The dimension number (0 z .. 3 batch) whose data a permutation of region
// positions puts into dimension `dimension`.
int SourceDimensionOf(const std::array<int32_t, 4>& permutation, int dimension);

// Every pad step with an allocation id works in place: it is not the first
// step, the step before has the same memory offsets and allocation id, and
// on every tile the two hold one piece each over the same storage box.
// Fatal otherwise.
void CheckPadStepsInPlace(const RedistributionStepList& steps);

}  // namespace korvex::tiles

#endif  // KORVEX_REDISTRIBUTION_REDISTRIBUTION_STEPS_H_
