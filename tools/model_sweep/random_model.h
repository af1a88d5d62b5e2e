#ifndef KORVEX_TOOLS_MODEL_SWEEP_RANDOM_MODEL_H_
#define KORVEX_TOOLS_MODEL_SWEEP_RANDOM_MODEL_H_

// Small valid int8 TensorFlow Lite models made from a seed, for sweeping
// the compiler with models nobody wrote by hand: graphs with fan-out and
// joins over tensors of rank 1 to 4 and batches above 1, of the operators
// the front end takes and of several it leaves on the CPU, with varied
// windows, strides, dilations, paddings, broadcasts, axes, masks and
// quantizations. Every model keeps TensorFlow Lite's own rules (consistent
// shapes, per-channel int8 filters with zero zero points, int32 biases at
// input times filter scale, the fixed output quantization of SOFTMAX,
// LOG_SOFTMAX, TANH, LOGISTIC and L2_NORMALIZATION, equal input and output
// quantization where the int8 kernels ask for it, and the operator versions
// the converter writes).

#include <cstdint>
#include <string>
#include <vector>

namespace korvex::model_sweep {

struct RandomModel {
  std::string bytes;
  // One line per operator: its kind, shapes and attributes.
  std::string description;
  int operator_count = 0;
  // What the model reaches, sorted and without repeats: each operator's
  // name, and "<name>: <form>" for each form of it the generator drew
  // ("CONV_2D: stride 2"); graph-wide forms under "graph".
  std::vector<std::string> forms;
};

struct RandomModelOptions {
  // Steps drawn for the graph (a step may add a small branch beside its
  // operator); the count is drawn from 1 to this.
  int max_steps = 8;
  // When not negative, the model ends after this many steps: the same seed
  // then gives a prefix of its full model, for narrowing down a fault.
  int stop_after = -1;
  // Also draws the operators users' models hold less often and those the
  // compiler keeps on the CPU: SUB, MAXIMUM, MINIMUM, SQUARED_DIFFERENCE,
  // GREATER and SELECT, PRELU, ABS, RSQRT, HARD_SWISH, LEAKY_RELU,
  // LOG_SOFTMAX, L2_NORMALIZATION, the two RESIZE operators,
  // SPACE_TO_DEPTH, TRANSPOSE_CONV, BATCH_MATMUL, SLICE, STRIDED_SLICE,
  // SPLIT, PACK, TILE, TRANSPOSE, SUM, REDUCE_MAX and REDUCE_MIN, and
  // concatenations of differing quantization.
  bool more_operators = false;
  // The first generator, which the seeds named before the generator grew
  // keep: chains and small branches of batch-1 tensors.
  bool classic = false;
};

// The same seed gives the same bytes on every machine and build.
RandomModel GenerateRandomModel(uint64_t seed,
                                const RandomModelOptions& options = {});

}  // namespace korvex::model_sweep

#endif  // KORVEX_TOOLS_MODEL_SWEEP_RANDOM_MODEL_H_
