#ifndef KORVEX_MODEL_GRAPH_LAYER_SIZE_QUERIES_H_
#define KORVEX_MODEL_GRAPH_LAYER_SIZE_QUERIES_H_

// Byte sizes of a layer's output and parameters, and what its output stage
// needs of per-channel parameter operands. Sizes x, y, z and batch are the
// element counts of the layer's own output region; "input 0's z" is that
// of the region the layer reads.

#include <cstdint>
#include <optional>
#include <vector>

#include "config/chip_config.pb.h"
#include "model/layers/layer.h"

namespace korvex {

// OutputTensorHeight x z x batch x x x the element size, rounded up to the
// wider of the scalar-core memory rows (in bytes); OUTPUT and OUTPUT_SHARD
// count input 0's z.
int32_t OutputByteSize(const Layer& layer, const ChipConfig& config);

// For an OUTPUT_SHARD, the bytes of the rows before its band
// ("y_shard_start" rows); 0 for every other layer. z is the layer's own
// with layout selector 2, input 0's otherwise.
int32_t OutputShardByteSize(const Layer& layer,
                            std::optional<int32_t> layout_selector);

// The output's bytes, for an OUTPUT_SHARD including the rows before its
// band; z chosen as above.
int32_t OutputBytesWithShard(const Layer& layer,
                             std::optional<int32_t> layout_selector);

// kernel_y_dim x n x kernel_x_dim x the parameter element size; 0 for
// RESCALING. A DEPTHWISE_CONVOLUTION's window parameters follow its
// blocked window loops instead, so asking it here is fatal.
int32_t KernelParameterBytes(const Layer& layer, int32_t n);

// Whether the output stage scales per channel or by a predicated scale:
// its scale kind is not 0 or it holds other than one multiplier.
bool HasNonUniformOutputScale(const Layer& layer);
// The output stage's per-channel scales (its first multipliers); a single
// scale applies to every channel. Fatal for a layer without an output
// stage.
const std::vector<float>& OutputScales(const Layer& layer);

// How many per-channel parameter operands the output stage reads: from 3
// for the kinds with weights (2 otherwise), one less each for a single
// plain multiplier, fewer than two parameter records and, for the kinds
// with weights, fewer than two stored values. A scalar-domain layer must
// need none (fatal otherwise).
int32_t ParameterOperandCount(const Layer& layer);

// For a MAX REDUCTION or MAX POOLING on floating-point data, when the chip
// flags it: whether both its own and its input's output stages have a
// negative low bound.
bool MaxOverNegativeBound(const Layer& layer, const ChipConfig& config);

}  // namespace korvex

#endif  // KORVEX_MODEL_GRAPH_LAYER_SIZE_QUERIES_H_
