/*
 * Looks up the printed name of a layer kind by its field number in the layer_parameters oneof. The
 * table is built on the first call and shared by later ones. Callers receive references into it,
 * or to one shared empty string, and copy nothing.
 */
#include "model/schema/layer_type.h"

#include <map>
#include <string>

namespace korvex::model {

// The argument is a plain int, so numbers that are no kind may be passed: 135 finds
// "CONVOLUTION_3D", while 0 and 215 take the empty result. A new kind needs its own entry here,
// otherwise it prints as empty, and the expected count of 55 in the test changes with it.
const std::string& LayerTypeName(int layer_type) {
  // The map is allocated once and never deleted, so returned references remain valid even while
  // static objects are being destroyed at exit. Initialization of a function-local static is also
  // safe when several threads make the first call.
  static const auto* const kNames = new std::map<int, std::string>{
      {LayerProto::kClassifier, "CLASSIFIER"},
      {LayerProto::kConcatenation, "CONCATENATION"},
      {LayerProto::kConvolution, "CONVOLUTION"},
      {LayerProto::kDepthwiseConvolution, "DEPTHWISE_CONVOLUTION"},
      {LayerProto::kFullyConnected, "FULLY_CONNECTED"},
      {LayerProto::kImageInterpolation, "IMAGE_INTERPOLATION"},
      {LayerProto::kInput, "INPUT"},
      {LayerProto::kNormalization, "NORMALIZATION"},
      {LayerProto::kPooling, "POOLING"},
      {LayerProto::kReshape, "RESHAPE"},
      {LayerProto::kSlice, "SLICE"},
      {LayerProto::kVector, "VECTOR"},
      {LayerProto::kZeroPadding, "ZERO_PADDING"},
      {LayerProto::kInterleave, "INTERLEAVE"},
      {LayerProto::kSpaceToDepth, "SPACE_TO_DEPTH"},
      {LayerProto::kDepthToSpace, "DEPTH_TO_SPACE"},
      {LayerProto::kConstant, "CONSTANT"},
      {LayerProto::kTransposedConvolution, "TRANSPOSED_CONVOLUTION"},
      {LayerProto::kSpaceToBatch, "SPACE_TO_BATCH"},
      {LayerProto::kBatchToSpace, "BATCH_TO_SPACE"},
      {LayerProto::kMultinomial, "MULTINOMIAL"},
      {LayerProto::kReduction, "REDUCTION"},
      {LayerProto::kSfc, "SFC"},
      {LayerProto::kScalarOp, "SCALAR_OP"},
      {LayerProto::kTopK, "TOP_K"},
      {LayerProto::kTranspose, "TRANSPOSE"},
      {LayerProto::kMatrixMultiply, "MATRIX_MULTIPLY"},
      {LayerProto::kIndexUnpool, "INDEX_UNPOOL"},
      {LayerProto::kSelect, "SELECT"},
      {LayerProto::kOneHot, "ONE_HOT"},
      {LayerProto::kReverse, "REVERSE"},
      {LayerProto::kConvolution3D, "CONVOLUTION_3D"},
      {LayerProto::kGather, "GATHER"},
      {LayerProto::kDynamicSlice, "DYNAMIC_SLICE"},
      {LayerProto::kDynamicUpdateSlice, "DYNAMIC_UPDATE_SLICE"},
      {LayerProto::kScatterNd, "SCATTER_ND"},
      {LayerProto::kInputShard, "INPUT_SHARD"},
      {LayerProto::kOutput, "OUTPUT"},
      {LayerProto::kSpill, "SPILL"},
      {LayerProto::kFetch, "FETCH"},
      {LayerProto::kOutputShard, "OUTPUT_SHARD"},
      {LayerProto::kRescaling, "RESCALING"},
      {LayerProto::kIndexedSlice, "INDEXED_SLICE"},
      {LayerProto::kBroadcast, "BROADCAST"},
      {LayerProto::kIdentity, "IDENTITY"},
      {LayerProto::kInternalPadding, "INTERNAL_PADDING"},
      {LayerProto::kInterDieInput, "INTER_DIE_INPUT"},
      {LayerProto::kInterDieOutput, "INTER_DIE_OUTPUT"},
      {LayerProto::kRanking, "RANKING"},
      {LayerProto::kTensorMovement, "TENSOR_MOVEMENT"},
      {LayerProto::kBranchOp, "BRANCH_OP"},
      {LayerProto::kBlockEntrance, "BLOCK_ENTRANCE"},
      {LayerProto::kJumpOp, "JUMP_OP"},
      {LayerProto::kDistance, "DISTANCE"},
      {LayerProto::kArgumentCopy, "ARGUMENT_COPY"},
  };
  static const auto* const kEmpty = new std::string();
  // With find, an unknown number is reported as absent and the table stays unchanged.
  const auto found = kNames->find(layer_type);
  return found == kNames->end() ? *kEmpty : found->second;
}

}  // namespace korvex::model
