#ifndef KORVEX_FRONTEND_POOLING_CHANNELS_H_
#define KORVEX_FRONTEND_POOLING_CHANNELS_H_

// The channel counts a pooling on wide memory can take. Its input is
// copied from narrow into wide memory one block of the tile's cells at a
// time; a depth past one block that ends inside a block needs its last
// pass shortened on another loop than the copy's unit shortens, which the
// copy does not build: such a pooling (or a MEAN, SUM or REDUCE_MAX over
// rows or columns, which becomes one) stays on the CPU.

#include "frontend/converter_state.h"
#include "tflite/tensor.h"

namespace korvex::frontend {

// Whether the narrow-to-wide copy of a pooling over `input` is built:
// always on chips that pool in the tensor operations (tile option 112),
// else when its channels fill at most one block of cells or whole blocks.
bool PoolingChannelsCopy(const ConverterState& state,
                         const tflite::Tensor& input);

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_POOLING_CHANNELS_H_
