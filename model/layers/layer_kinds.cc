/*
 * Answers yes-or-no questions about layer kind numbers, mostly by a switch that lists single kinds
 * and falls back to false or to number ranges. The set tests run CheckKindSet first, while the
 * name lookup decides whether a number is a kind at all. Two tests take the whole message, because
 * for some kinds the answer depends on the parameters. Nothing here keeps state, so calls may come
 * in any order.
 */
#include "model/layers/layer_kinds.h"

#include "absl/strings/str_format.h"
#include "model/schema/layer_type.h"
#include "support/check.h"

namespace korvex {
namespace {

using namespace layer_kind;  // NOLINT: the kind table reads better.

// Stops only kind 0. Another number that is no kind passes and gets whatever the caller's switch
// and ranges say.
void CheckKindSet(LayerType kind) {
  if (kind == kUnset) Fatal("layer kind is unset");
}

// Both ends count, so callers depend on the numeric order of the kinds. A new kind numbered inside
// a range joins that set with no edit here.
bool InRange(LayerType kind, LayerType first, LayerType last) {
  return kind >= first && kind <= last;
}

}  // namespace

bool IsKnownLayerKind(LayerType kind) {
  return !model::LayerTypeName(kind).empty();
}

std::string LayerTypeToString(LayerType kind) {
  const std::string& name = model::LayerTypeName(kind);
  if (name.empty()) Fatal(absl::StrFormat("Unexpected layer type %d!", kind));
  return name;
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
      // The ranges are 116 to 119, 136 to 138, 203 to 206 and 208 to 211. RESCALING, 207, falls in
      // the gap between the last two.
      return InRange(kind, kZeroPadding, kDepthToSpace) ||
             InRange(kind, kGather, kDynamicUpdateSlice) ||
             InRange(kind, kOutput, kOutputShard) ||
             InRange(kind, kIndexedSlice, kInternalPadding);
  }
}

// Differs from LayerKindOnlyMovesData in six kinds: it adds INPUT, CONSTANT, SCATTER_ND,
// INPUT_SHARD and INTER_DIE_INPUT, and leaves out TOP_K.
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

// Stricter than CheckKindSet, as gaps in the numbering such as 107 are fatal too. Against
// LayerKindHasWeights, the set gains MATRIX_MULTIPLY and lacks RESCALING.
bool IsConvolutionLikeKind(LayerType kind) {
  if (!IsKnownLayerKind(kind)) {
    Fatal(absl::StrFormat("Unexpected layer type %d!", kind));
  }
  switch (kind) {
    case kConvolution:
    case kDepthwiseConvolution:
    case kFullyConnected:
    case kTransposedConvolution:
    case kSfc:
    case kMatrixMultiply:
    case kConvolution3d:
      return true;
    default:
      return false;
  }
}

bool LayerOwnsOutputZLayout(const model::LayerProto& layer) {
  const LayerType kind = KindOf(layer);
  CheckKindSet(kind);
  switch (kind) {
    case kConvolution:
    case kFullyConnected:
    case kInput:
    case kSlice:
    case kConstant:
    case kTransposedConvolution:
    case kMultinomial:
    case kSfc:
    case kOneHot:
    case kConvolution3d:
    case kInputShard:
    case kIndexedSlice:
    case kBroadcast:
    case kInternalPadding:
      return true;
    case kReduction:
      // One Z among the dimensions is enough; an empty list gives false.
      for (int dimension : layer.reduction().dimensions()) {
        if (dimension == model::ReductionLayerParameters::Z) return true;
      }
      return false;
    case kTensorMovement:
      // The size test must come first, since it keeps transforms(0) from being read on an empty
      // list.
      return layer.tensor_movement().transforms_size() == 1 &&
             layer.tensor_movement().transforms(0).has_duplicate();
    default:
      return false;
  }
}

bool IsControlFlowKind(LayerType kind) {
  return kind == kBranchOp || kind == kBlockEntrance || kind == kJumpOp;
}

bool LayerIsSourceKind(const model::LayerProto& layer) {
  switch (KindOf(layer)) {
    case kInput:
    case kConstant:
    case kInputShard:
    case kInterDieInput:
      return true;
    case kScalarOp:
      // Presence decides, not value: an immediate explicitly set to 0 still makes a source.
      return layer.scalar_op().op() == 4 && layer.scalar_op().has_immediate();
    default:
      return false;
  }
}

}  // namespace korvex
