#ifndef KORVEX_TILES_REDISTRIBUTION_REDISTRIBUTION_STEP_H_
#define KORVEX_TILES_REDISTRIBUTION_REDISTRIBUTION_STEP_H_

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "model/shapes/region.h"
#include "model/shapes/tensor_distribution.h"

// One step of a redistribution: the distribution the data has after it and
// the kind of operation that produces it from the step before.

namespace korvex::tiles {

enum RedistributionStepKind : int32_t {
  kIdentityStep = 0,
  kBroadcastStep = 1,
  kDuplicateStep = 2,
  kPadStep = 3,
  kUnpadStep = 4,
  kReinterpretStep = 5,
  kReshapeStep = 6,
  kPermuteStep = 7,
  kScatterStep = 8,
};

// "identity" .. "scatter"; fatal outside 0..8.
const char* RedistributionStepKindName(int32_t kind);

struct RedistributionStep {
  std::string name;
  int32_t kind = kIdentityStep;
  // Dimension indices of a permute step.
  std::optional<std::array<int32_t, 4>> permutation;
  // The region an unpad step keeps.
  std::optional<model::DenseRegion> region;
  model::TensorDistribution distribution;
  // The buffer holding the step's data, once assigned.
  std::optional<int32_t> allocation_id;
};

}  // namespace korvex::tiles

#endif  // KORVEX_TILES_REDISTRIBUTION_REDISTRIBUTION_STEP_H_
