/*
 * Pairs layer kinds with functions that construct the class belonging to each. One template
 * supplies these functions, so that unrelated constructors can sit in one table behind a single
 * function-pointer type. Whoever holds the table picks a row by kind and calls its creator with
 * the layer's proto and the parameter store.
 */
#include "model/layers/layer_kind_classes.h"

#include "model/layers/concatenation_and_constant_layers.h"
#include "model/layers/control_flow_layers.h"
#include "model/layers/convolution_layer.h"
#include "model/layers/data_movement_layers.h"
#include "model/layers/data_selection_layers.h"
#include "model/layers/depthwise_and_fully_connected_layers.h"
#include "model/layers/image_interpolation_layer.h"
#include "model/layers/index_and_padding_layers.h"
#include "model/layers/input_layers.h"
#include "model/layers/matrix_multiply_layer.h"
#include "model/layers/multinomial_and_one_hot_layers.h"
#include "model/layers/normalization_layer.h"
#include "model/layers/output_layers.h"
#include "model/layers/pooling_layer.h"
#include "model/layers/reduction_layer.h"
#include "model/layers/rescaling_layer.h"
#include "model/layers/reshape_reverse_scatter_layers.h"
#include "model/layers/scalar_op_layer.h"
#include "model/layers/sfc_layer.h"
#include "model/layers/tensor_movement_layer.h"
#include "model/layers/transposed_convolution_layer.h"
#include "model/layers/vector_layer.h"

namespace korvex {
namespace {

// Each instantiation has the signature of KindClassCreator, so its address can go straight into
// the table. LayerClass must derive from Layer and be constructible from a proto and a shared
// store; a class that lacks either fails to compile.
template <typename LayerClass>
std::unique_ptr<Layer> Create(const model::LayerProto& layer,
                              std::shared_ptr<ParameterStore> store) {
  // The store arrives by value and is moved on, so this function keeps no reference to it. The
  // result converts to a pointer to the base, through which the layer is later destroyed, so Layer
  // needs a virtual destructor.
  return std::make_unique<LayerClass>(layer, std::move(store));
}

}  // namespace

// Builds a new vector on each call, so a caller may reorder or consume its copy without affecting
// others.
std::vector<std::pair<LayerType, KindClassCreator>> LayerKindClassCreators() {
  namespace k = layer_kind;
  // All creators share one pointer type, so a kind paired with the wrong class still compiles, as
  // does a repeated or forgotten kind. A new class needs its header included above and a row here.
  return {
      {k::kBatchToSpace, &Create<BatchToSpaceLayer>},
      {k::kBlockEntrance, &Create<BlockEntranceLayer>},
      {k::kBranchOp, &Create<BranchOpLayer>},
      {k::kBroadcast, &Create<BroadcastLayer>},
      {k::kClassifier, &Create<ClassifierLayer>},
      {k::kConcatenation, &Create<ConcatenationLayer>},
      {k::kConstant, &Create<ConstantLayer>},
      {k::kConvolution, &Create<ConvolutionLayer>},
      {k::kConvolution3d, &Create<Convolution3dLayer>},
      {k::kDepthToSpace, &Create<DepthToSpaceLayer>},
      {k::kDepthwiseConvolution, &Create<DepthwiseConvolutionLayer>},
      {k::kDistance, &Create<DistanceLayer>},
      {k::kDynamicSlice, &Create<DynamicSliceLayer>},
      {k::kDynamicUpdateSlice, &Create<DynamicUpdateSliceLayer>},
      {k::kFetch, &Create<FetchLayer>},
      {k::kFullyConnected, &Create<FullyConnectedLayer>},
      {k::kGather, &Create<GatherLayer>},
      {k::kIdentity, &Create<IdentityLayer>},
      {k::kImageInterpolation, &Create<ImageInterpolationLayer>},
      {k::kJumpOp, &Create<JumpOpLayer>},
      {k::kIndexUnpool, &Create<IndexUnpoolLayer>},
      {k::kIndexedSlice, &Create<IndexedSliceLayer>},
      {k::kInput, &Create<InputLayer>},
      {k::kInputShard, &Create<InputShardLayer>},
      {k::kInterDieInput, &Create<InterDieInputLayer>},
      {k::kInterDieOutput, &Create<InterDieOutputLayer>},
      {k::kInterleave, &Create<InterleaveLayer>},
      {k::kInternalPadding, &Create<InternalPaddingLayer>},
      {k::kMatrixMultiply, &Create<MatrixMultiplyLayer>},
      {k::kMultinomial, &Create<MultinomialLayer>},
      {k::kNormalization, &Create<NormalizationLayer>},
      {k::kOneHot, &Create<OneHotLayer>},
      {k::kOutput, &Create<OutputLayer>},
      {k::kOutputShard, &Create<OutputShardLayer>},
      {k::kPooling, &Create<PoolingLayer>},
      {k::kRanking, &Create<RankingLayer>},
      {k::kReduction, &Create<ReductionLayer>},
      {k::kRescaling, &Create<RescalingLayer>},
      {k::kReshape, &Create<ReshapeLayer>},
      {k::kReverse, &Create<ReverseLayer>},
      {k::kScalarOp, &Create<ScalarOpLayer>},
      {k::kScatterNd, &Create<ScatterNdLayer>},
      {k::kSelect, &Create<SelectLayer>},
      {k::kSfc, &Create<SfcLayer>},
      {k::kSlice, &Create<SliceLayer>},
      {k::kSpaceToBatch, &Create<SpaceToBatchLayer>},
      {k::kSpaceToDepth, &Create<SpaceToDepthLayer>},
      {k::kSpill, &Create<SpillLayer>},
      {k::kTensorMovement, &Create<TensorMovementLayer>},
      {k::kTopK, &Create<TopKLayer>},
      {k::kTranspose, &Create<TransposeLayer>},
      {k::kTransposedConvolution, &Create<TransposedConvolutionLayer>},
      {k::kVector, &Create<VectorLayer>},
      {k::kZeroPadding, &Create<ZeroPaddingLayer>},
  };
}

}  // namespace korvex
