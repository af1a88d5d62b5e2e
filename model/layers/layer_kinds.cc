#include "model/layers/layer_kinds.h"

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_format.h"
#include "support/check.h"

namespace korvex {
namespace {

using namespace layer_kind;  // NOLINT: the kind table reads better.

const absl::flat_hash_map<LayerType, const char*>& KindNames() {
  static const auto* names = new absl::flat_hash_map<LayerType, const char*>{
      {kClassifier, "CLASSIFIER"},
      {kConcatenation, "CONCATENATION"},
      {kConvolution, "CONVOLUTION"},
      {kDepthwiseConvolution, "DEPTHWISE_CONVOLUTION"},
      {kFullyConnected, "FULLY_CONNECTED"},
      {kImageInterpolation, "IMAGE_INTERPOLATION"},
      {kInput, "INPUT"},
      {kNormalization, "NORMALIZATION"},
      {kPooling, "POOLING"},
      {kReshape, "RESHAPE"},
      {kSlice, "SLICE"},
      {kVector, "VECTOR"},
      {kZeroPadding, "ZERO_PADDING"},
      {kInterleave, "INTERLEAVE"},
      {kSpaceToDepth, "SPACE_TO_DEPTH"},
      {kDepthToSpace, "DEPTH_TO_SPACE"},
      {kConstant, "CONSTANT"},
      {kTransposedConvolution, "TRANSPOSED_CONVOLUTION"},
      {kSpaceToBatch, "SPACE_TO_BATCH"},
      {kBatchToSpace, "BATCH_TO_SPACE"},
      {kMultinomial, "MULTINOMIAL"},
      {kReduction, "REDUCTION"},
      {kSfc, "SFC"},
      {kScalarOp, "SCALAR_OP"},
      {kTopK, "TOP_K"},
      {kTranspose, "TRANSPOSE"},
      {kMatrixMultiply, "MATRIX_MULTIPLY"},
      {kIndexUnpool, "INDEX_UNPOOL"},
      {kSelect, "SELECT"},
      {kOneHot, "ONE_HOT"},
      {kReverse, "REVERSE"},
      {kConvolution3d, "CONVOLUTION_3D"},
      {kGather, "GATHER"},
      {kDynamicSlice, "DYNAMIC_SLICE"},
      {kDynamicUpdateSlice, "DYNAMIC_UPDATE_SLICE"},
      {kScatterNd, "SCATTER_ND"},
      {kInputShard, "INPUT_SHARD"},
      {kOutput, "OUTPUT"},
      {kSpill, "SPILL"},
      {kFetch, "FETCH"},
      {kOutputShard, "OUTPUT_SHARD"},
      {kRescaling, "RESCALING"},
      {kIndexedSlice, "INDEXED_SLICE"},
      {kBroadcast, "BROADCAST"},
      {kIdentity, "IDENTITY"},
      {kInternalPadding, "INTERNAL_PADDING"},
      {kInterDieInput, "INTER_DIE_INPUT"},
      {kInterDieOutput, "INTER_DIE_OUTPUT"},
      {kRanking, "RANKING"},
      {kTensorMovement, "TENSOR_MOVEMENT"},
      {kBranchOp, "BRANCH_OP"},
      {kBlockEntrance, "BLOCK_ENTRANCE"},
      {kJumpOp, "JUMP_OP"},
      {kDistance, "DISTANCE"},
      {kArgumentCopy, "ARGUMENT_COPY"},
  };
  return *names;
}

void CheckKindSet(LayerType kind) {
  if (kind == kUnset) Fatal("layer kind is unset");
}

bool InRange(LayerType kind, LayerType first, LayerType last) {
  return kind >= first && kind <= last;
}

}  // namespace

bool IsKnownLayerKind(LayerType kind) { return KindNames().contains(kind); }

std::string LayerTypeToString(LayerType kind) {
  auto it = KindNames().find(kind);
  if (it == KindNames().end()) {
    Fatal(absl::StrFormat("Unexpected layer type %d!", kind));
  }
  return it->second;
}

bool LayerKindOnlyMovesData(LayerType kind) {
  CheckKindSet(kind);
  switch (kind) {
    case kConcatenation:
    case kReshape:
    case kSlice:
    case kSpaceToBatch:
    case kBatchToSpace:
    case kTopK:
    case kTranspose:
    case kSelect:
    case kReverse:
    case kInterDieOutput:
    case kTensorMovement:
    case kArgumentCopy:
      return true;
    default:
      return InRange(kind, kZeroPadding, kDepthToSpace) ||
             InRange(kind, kGather, kDynamicUpdateSlice) ||
             InRange(kind, kOutput, kOutputShard) ||
             InRange(kind, kIndexedSlice, kInternalPadding);
  }
}

bool LayerKindIsDataMovement(LayerType kind) {
  CheckKindSet(kind);
  switch (kind) {
    case kConcatenation:
    case kInput:
    case kReshape:
    case kSlice:
    case kSpaceToBatch:
    case kBatchToSpace:
    case kTranspose:
    case kSelect:
    case kReverse:
    case kInputShard:
    case kTensorMovement:
    case kArgumentCopy:
      return true;
    default:
      return InRange(kind, kZeroPadding, kConstant) ||
             InRange(kind, kGather, kScatterNd) ||
             InRange(kind, kOutput, kOutputShard) ||
             InRange(kind, kIndexedSlice, kInterDieOutput);
  }
}

bool LayerKindHasWeights(LayerType kind) {
  CheckKindSet(kind);
  switch (kind) {
    case kConvolution:
    case kDepthwiseConvolution:
    case kFullyConnected:
    case kTransposedConvolution:
    case kSfc:
    case kConvolution3d:
    case kRescaling:
      return true;
    default:
      return false;
  }
}

bool LayerKindHasParameterArray(LayerType kind) {
  return LayerKindHasWeights(kind) || kind == kConstant;
}

bool LayerKindIsConvLikeOrVector(LayerType kind) {
  CheckKindSet(kind);
  switch (kind) {
    case kConvolution:
    case kDepthwiseConvolution:
    case kVector:
    case kTransposedConvolution:
    case kScatterNd:
    case kRescaling:
      return true;
    default:
      return false;
  }
}

bool LayerIsSourceKind(const model::LayerProto& layer) {
  switch (KindOf(layer)) {
    case kInput:
    case kConstant:
    case kInputShard:
    case kInterDieInput:
      return true;
    case kScalarOp:
      return layer.scalar_op().op() == 4 && layer.scalar_op().has_immediate();
    default:
      return false;
  }
}

}  // namespace korvex
