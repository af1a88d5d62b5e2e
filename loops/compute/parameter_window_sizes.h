#ifndef KORVEX_LOOPS_COMPUTE_PARAMETER_WINDOW_SIZES_H_
#define KORVEX_LOOPS_COMPUTE_PARAMETER_WINDOW_SIZES_H_

#include <cstdint>

#include "config/chip_config.pb.h"
#include "config/compiler_options.pb.h"
#include "model/layers/layer.h"

// The sizes of a layer's parameters that follow from its compute loops and
// its parameter window in memory rows: what memory planning, wide-memory
// planning and parameter naming ask of convolutions and depthwise
// convolutions.

namespace korvex::tiles {

// The unrolling of a depthwise convolution's rows and whether it runs in
// the high-bandwidth form (depth multiplier 1 and tile field 112). No
// unrolling is built yet: both counts are 1. Any other kind is fatal.
struct DepthwiseRows {
  int32_t first = 1;
  int32_t second = 1;
  bool high_bandwidth = false;
};
DepthwiseRows DepthwiseRowCount(const Layer& layer, const ChipConfig& config,
                                const CompilerOptions& options);
// Whether a depthwise layer's window loops use one-hot parameters: the
// high-bandwidth form above.
bool UsesParameterCaching(const Layer& layer, const ChipConfig& config);

// Wide rows of one output channel's parameters for `z_in` input channels,
// plus the rows of its per-channel operands (scale, bias, zero point): the
// batch stride of the parameter window (batch = the layer's output
// channels, y and x the kernel, z `z_in`) in elements of one row. With
// `cell_group` a row spans a cell group.
int32_t ParameterRowCount(const Layer& layer, const ChipConfig& config,
                          int32_t z_in, bool cell_group);

// Bytes of the parameters one output channel reads for `n` input channels:
// the kernel times n; for a depthwise layer (n unused) the parameters its
// blocked window loops reach with the output-z loop folded; 0 for
// RESCALING.
int32_t WindowParameterBytes(const Layer& layer, const ChipConfig& config,
                             int32_t n);

}  // namespace korvex::tiles

#endif  // KORVEX_LOOPS_COMPUTE_PARAMETER_WINDOW_SIZES_H_
