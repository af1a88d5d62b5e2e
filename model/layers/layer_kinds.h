#ifndef KORVEX_MODEL_LAYERS_LAYER_KINDS_H_
#define KORVEX_MODEL_LAYERS_LAYER_KINDS_H_

// Layer kinds and the kind sets that the layer graph, the layer base class
// and the rewriting helpers test. A kind is the field number of the set
// member of the LayerProto parameters oneof; 0 means unset.

#include <cstdint>
#include <string>

#include "model/schema/layer_model.pb.h"

namespace korvex {

using LayerType = int32_t;

// Kind numbers, named after their printed type names.
namespace layer_kind {
inline constexpr LayerType kUnset = 0;
inline constexpr LayerType kClassifier = 101;
inline constexpr LayerType kConcatenation = 102;
inline constexpr LayerType kConvolution = 103;
inline constexpr LayerType kDepthwiseConvolution = 104;
inline constexpr LayerType kFullyConnected = 105;
inline constexpr LayerType kImageInterpolation = 106;
inline constexpr LayerType kInput = 108;
inline constexpr LayerType kNormalization = 109;
inline constexpr LayerType kPooling = 110;
inline constexpr LayerType kReshape = 111;
inline constexpr LayerType kSlice = 113;
inline constexpr LayerType kVector = 114;
inline constexpr LayerType kZeroPadding = 116;
inline constexpr LayerType kInterleave = 117;
inline constexpr LayerType kSpaceToDepth = 118;
inline constexpr LayerType kDepthToSpace = 119;
inline constexpr LayerType kConstant = 120;
inline constexpr LayerType kTransposedConvolution = 121;
inline constexpr LayerType kSpaceToBatch = 122;
inline constexpr LayerType kBatchToSpace = 123;
inline constexpr LayerType kMultinomial = 124;
inline constexpr LayerType kReduction = 125;
inline constexpr LayerType kSfc = 126;
inline constexpr LayerType kScalarOp = 127;
inline constexpr LayerType kTopK = 128;
inline constexpr LayerType kTranspose = 129;
inline constexpr LayerType kMatrixMultiply = 130;
inline constexpr LayerType kIndexUnpool = 131;
inline constexpr LayerType kSelect = 132;
inline constexpr LayerType kOneHot = 133;
inline constexpr LayerType kReverse = 134;
inline constexpr LayerType kConvolution3d = 135;
inline constexpr LayerType kGather = 136;
inline constexpr LayerType kDynamicSlice = 137;
inline constexpr LayerType kDynamicUpdateSlice = 138;
inline constexpr LayerType kScatterNd = 139;
inline constexpr LayerType kInputShard = 201;
inline constexpr LayerType kOutput = 203;
inline constexpr LayerType kSpill = 204;
inline constexpr LayerType kFetch = 205;
inline constexpr LayerType kOutputShard = 206;
inline constexpr LayerType kRescaling = 207;
inline constexpr LayerType kIndexedSlice = 208;
inline constexpr LayerType kBroadcast = 209;
inline constexpr LayerType kIdentity = 210;
inline constexpr LayerType kInternalPadding = 211;
inline constexpr LayerType kInterDieInput = 212;
inline constexpr LayerType kInterDieOutput = 213;
inline constexpr LayerType kRanking = 214;
inline constexpr LayerType kTensorMovement = 216;
inline constexpr LayerType kBranchOp = 217;
inline constexpr LayerType kBlockEntrance = 218;
inline constexpr LayerType kJumpOp = 219;
inline constexpr LayerType kDistance = 220;
inline constexpr LayerType kArgumentCopy = 221;
}  // namespace layer_kind

// The kind of a layer message.
inline LayerType KindOf(const model::LayerProto& layer) {
  return static_cast<LayerType>(layer.layer_parameters_case());
}

// Whether `kind` is one of the 55 kinds.
bool IsKnownLayerKind(LayerType kind);

// The printed kind name ("CONVOLUTION", "ARGUMENT_COPY", ...). Kind 0 and
// numbers that are no kind are fatal.
std::string LayerTypeToString(LayerType kind);

// Kinds that only move or select data. Kind 0 is fatal.
bool LayerKindOnlyMovesData(LayerType kind);
// Data-movement kinds as memory planning counts them. Kind 0 is fatal.
bool LayerKindIsDataMovement(LayerType kind);
// Kinds with weights: 103, 104, 105, 121, 126, 135, 207. Kind 0 is fatal.
bool LayerKindHasWeights(LayerType kind);
// The kinds with weights and CONSTANT: the kinds that keep a parameter
// array. Kind 0 is fatal.
bool LayerKindHasParameterArray(LayerType kind);
// Kinds whose activation lives in their parameters message. Kind 0 is
// fatal.
bool LayerKindIsConvLikeOrVector(LayerType kind);
// The kinds that compute a matrix product over their input channels:
// CONVOLUTION, DEPTHWISE_CONVOLUTION, FULLY_CONNECTED, TRANSPOSED_
// CONVOLUTION, SFC, MATRIX_MULTIPLY and CONVOLUTION_3D. A number that is no
// kind is fatal.
bool IsConvolutionLikeKind(LayerType kind);
// BRANCH_OP, BLOCK_ENTRANCE and JUMP_OP: the kinds that steer control
// between blocks rather than compute.
bool IsControlFlowKind(LayerType kind);
// Whether the layer chooses its own output channel layout rather than
// passing on its input's channel by channel: the kinds that compute their
// channels afresh (convolutions, fully connected, SFC), the sources, SLICE,
// INDEXED_SLICE, BROADCAST, MULTINOMIAL, ONE_HOT, INTERNAL_PADDING, a
// REDUCTION over channels and a TENSOR_MOVEMENT of one duplicate step.
// Kind 0 is fatal.
bool LayerOwnsOutputZLayout(const model::LayerProto& layer);
// INPUT, CONSTANT, INPUT_SHARD, INTER_DIE_INPUT, and a SCALAR_OP IDENTITY
// that carries an immediate: layers that produce data of their own.
bool LayerIsSourceKind(const model::LayerProto& layer);

}  // namespace korvex

#endif  // KORVEX_MODEL_LAYERS_LAYER_KINDS_H_
