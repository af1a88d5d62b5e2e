#ifndef KORVEX_TOOLS_MODEL_SWEEP_CLASSIC_RANDOM_MODEL_H_
#define KORVEX_TOOLS_MODEL_SWEEP_CLASSIC_RANDOM_MODEL_H_

// The sweep's first generator, kept unchanged so that the seeds that tests
// and past findings name still give their models: chains and small
// branches of batch-1 tensors of rank 2 and 4, with more_operators adding
// SUB, MAXIMUM, MINIMUM, the two RESIZE operators and STRIDED_SLICE.

#include <cstdint>

#include "tools/model_sweep/random_model.h"

namespace korvex::model_sweep {

// Reads max_steps, stop_after and more_operators. Forms are not recorded.
RandomModel GenerateClassicRandomModel(uint64_t seed,
                                       const RandomModelOptions& options);

}  // namespace korvex::model_sweep

#endif  // KORVEX_TOOLS_MODEL_SWEEP_CLASSIC_RANDOM_MODEL_H_
