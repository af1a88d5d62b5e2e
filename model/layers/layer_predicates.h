#ifndef KORVEX_MODEL_LAYERS_LAYER_PREDICATES_H_
#define KORVEX_MODEL_LAYERS_LAYER_PREDICATES_H_

// Small read-only tests on a layer or its message: its activation, its
// data widths, its kind level and its internal-padding flag, and the text
// of an activation function.

#include <cstdint>
#include <string>

#include "config/chip_config.pb.h"
#include "model/layers/layer_kinds.h"
#include "model/numeric/scaling_factors.h"
#include "model/schema/layer_model.pb.h"
#include "model/schema/tensor_schema.pb.h"

namespace korvex {

class Layer;

// The input, output and padding kinds: INPUT, ZERO_PADDING, CONSTANT,
// INPUT_SHARD, OUTPUT, SPILL, FETCH, OUTPUT_SHARD, RESCALING, IDENTITY,
// INTERNAL_PADDING, INTER_DIE_INPUT, INTER_DIE_OUTPUT.
bool LayerIsIoOrPaddingKind(const model::LayerProto& layer);

// The element-wise function in the parameters of CONVOLUTION, DEPTHWISE_
// CONVOLUTION, VECTOR, TRANSPOSED_CONVOLUTION, SCATTER_ND and RESCALING (the
// default instance when absent). Any other kind is fatal.
const model::FlexibleActivationFunctionProto& ParameterActivationOf(
    const model::LayerProto& layer);

// The rule of Layer::HasSplineActivation on the message alone. SCATTER_ND
// and an unset function are fatal.
bool LayerProtoHasSplineActivation(const model::LayerProto& layer);

// The layer's output data type; 6 or more is fatal.
int32_t CheckedOutputDataType(const Layer& layer);

// Whether the layer computes on 16-bit or floating-point data: true for a
// CLASSIFIER and a floating-point source, false for control and scalar
// layers and data movement; otherwise whether the data it reads (its own
// output for a source, its first input's otherwise) is 16-bit, or its
// parameters are. A MATRIX_MULTIPLY needs both operands 16-bit. Data types
// of 6 or more are fatal.
bool Has16BitOrFloatData(const Layer& layer);

// True only for data type 0 with scale exactly 1.0 and zero point 0: an
// input that carries no quantization.
bool IsUnitQuantization(int32_t data_type,
                        const model::QuantizationParams& record);

// 0 for input, output and padding kinds and for VECTOR and SELECT; 1 for
// CLASSIFIER and for reductions and broadcasts over channels or batch
// only; 4 for everything else.
int32_t LayerProtoKindLevel(const model::LayerProto& layer);

// For INTERNAL_PADDING: whether field 3 of its parameters is 0. False for
// every other kind.
bool InternalPaddingFlagClear(const model::LayerProto& layer);

// For an INPUT while chip field 30 is 7: whether a batch of two or more
// images leaves each image's bytes off the host transfer width (chip value
// 9.1, in bits). For a CONSTANT of more than one batch: true unless the chip
// transfers to the host directly (mesh flag 9.70). False for every other
// layer.
bool IsOutputRowMisaligned(const model::LayerProto& layer,
                           const ChipConfig& config);

// "None", "Clamp:<name>", "CustomPiecewisePolynomial:<name>", "Sqrt",
// "kReciprocalSqrt", "kRecip", "kOneTailedLogisticSigmoid", "kSin",
// "kTanh". Other cases are fatal.
std::string FlexibleActivationToString(
    const model::FlexibleActivationFunctionProto& function);

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_LAYER_PREDICATES_H_
