#ifndef KORVEX_TOOLS_MODEL_SWEEP_RANDOM_MODEL_H_
#define KORVEX_TOOLS_MODEL_SWEEP_RANDOM_MODEL_H_

// Small valid int8 TensorFlow Lite models made from a seed, for sweeping
// the compiler with models nobody wrote by hand: chains and small branches
// of the operators the front end takes, with varied shapes, windows,
// strides, paddings, broadcasts and axes. Every model keeps TensorFlow
// Lite's own rules (consistent shapes, per-channel int8 filters with zero
// zero points, int32 biases at input times filter scale, the fixed output
// quantization of SOFTMAX, TANH and LOGISTIC, and equal input and output
// quantization where the int8 kernels ask for it).

#include <cstdint>
#include <string>

namespace korvex::model_sweep {

struct RandomModel {
  std::string bytes;
  // One line per operator: its kind, shapes and attributes.
  std::string description;
  int operator_count = 0;
};

struct RandomModelOptions {
  // Operators drawn for the main chain (composite steps such as a residual
  // block add more than one); the count is drawn from 1 to this.
  int max_steps = 8;
  // When not negative, the model ends after this many steps: the same seed
  // then gives a prefix of its full model, for narrowing down a fault.
  int stop_after = -1;
  // Also draws SUB, MAXIMUM, MINIMUM, the two RESIZE operators and
  // STRIDED_SLICE. Off by default, so that the seeds of the common set keep
  // their models.
  bool more_operators = false;
};

// The same seed gives the same bytes on every machine and build.
RandomModel GenerateRandomModel(uint64_t seed,
                                const RandomModelOptions& options = {});

}  // namespace korvex::model_sweep

#endif  // KORVEX_TOOLS_MODEL_SWEEP_RANDOM_MODEL_H_
