#include "mlir/translate/layer_converters.h"

#include <algorithm>
#include <iterator>

namespace mlir::veltran_layer {
namespace {

struct NamedConverter {
  llvm::StringLiteral name;
  LayerConverter converter;
};

// Sorted by name for a binary search.
constexpr NamedConverter kConverters[] = {
    {"vtl.argument_copy", ConvertArgumentCopyOp},
    {"vtl.batch_to_space", ConvertBatchToSpaceOp},
    {"vtl.branch", ConvertBranchOp},
    {"vtl.classifier", ConvertClassifierOp},
    {"vtl.concatenation", ConvertConcatenationOp},
    {"vtl.convolution", ConvertConvolutionOp},
    {"vtl.cwise", ConvertCwiseOp},
    {"vtl.depth_to_space", ConvertDepthToSpaceOp},
    {"vtl.depthwise_convolution", ConvertDepthwiseConvolutionOp},
    {"vtl.dynamic_slice", ConvertDynamicSliceOp},
    {"vtl.dynamic_update_slice", ConvertDynamicUpdateSliceOp},
    {"vtl.fetch", ConvertFetchOp},
    {"vtl.fully_connected", ConvertFullyConnectedOp},
    {"vtl.identity", ConvertIdentityOp},
    {"vtl.image_interpolation", ConvertImageInterpolationOp},
    {"vtl.index_unpool", ConvertIndexUnpoolOp},
    {"vtl.indexed_slice", ConvertIndexedSliceOp},
    {"vtl.inter_die_output", ConvertInterDieOutputOp},
    {"vtl.interleave", ConvertInterleaveOp},
    {"vtl.internal_padding", ConvertInternalPaddingOp},
    {"vtl.jump", ConvertJumpOp},
    {"vtl.matrix_multiply", ConvertMatrixMultiplyOp},
    {"vtl.multinomial", ConvertMultinomialOp},
    {"vtl.normalization", ConvertNormalizationOp},
    {"vtl.one_hot_xelo", ConvertOneHotXeloOp},
    {"vtl.output", ConvertOutputOp},
    {"vtl.output_shard", ConvertOutputShardOp},
    {"vtl.pooling", ConvertPoolingOp},
    {"vtl.reduction", ConvertReductionOp},
    {"vtl.rescaling", ConvertRescalingOp},
    {"vtl.reshape", ConvertReshapeOp},
    {"vtl.reverse", ConvertReverseOp},
    {"vtl.scalar", ConvertScalarOp},
    {"vtl.select", ConvertSelectOp},
    {"vtl.slice", ConvertSliceOp},
    {"vtl.space_to_batch", ConvertSpaceToBatchOp},
    {"vtl.space_to_depth", ConvertSpaceToDepthOp},
    {"vtl.sparse_fully_connected", ConvertSparseFullyConnectedOp},
    {"vtl.spill", ConvertSpillOp},
    {"vtl.top_k", ConvertTopKOp},
    {"vtl.transpose", ConvertTransposeOp},
    {"vtl.transposed_convolution", ConvertTransposedConvolutionOp},
    {"vtl.zero_padding", ConvertZeroPaddingOp},
};

}  // namespace

LayerConverter FindLayerConverter(llvm::StringRef op_name) {
  auto it =
      std::lower_bound(std::begin(kConverters), std::end(kConverters), op_name,
                       [](const NamedConverter& entry, llvm::StringRef name) {
                         return entry.name.compare(name) < 0;
                       });
  if (it == std::end(kConverters) || it->name != op_name) return nullptr;
  return it->converter;
}

}  // namespace mlir::veltran_layer
