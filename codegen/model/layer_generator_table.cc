/*
 * Maps each layer kind to the function that generates its code and, for some kinds, to a test of
 * which layers that function covers. The built table and the built operations are each made once,
 * on first use, and shared by the whole process; making the table copies the operations into it.
 * HasLayerGenerator answers whether a layer can be generated, and the dispatch later runs the
 * entry found. Both go through GeneratorKind, so they look at the same entry for a layer. A
 * refusal is recognised by its payload and not by its text.
 */
#include "codegen/model/layer_generator_table.h"

#include <utility>

#include "absl/status/statusor.h"
#include "absl/strings/cord.h"
#include "absl/strings/str_format.h"
#include "codegen/core/fences.h"
#include "codegen/layers/convolution/convolution_code.h"
#include "codegen/layers/elementwise/rescaling_code.h"
#include "codegen/layers/elementwise/vector_layer_code.h"
#include "codegen/layers/fully_connected/fully_connected_code.h"
#include "codegen/layers/fully_connected/matrix_multiply_code.h"
#include "codegen/layers/fully_connected/sfc_code.h"
#include "codegen/layers/io/constant_layer_code.h"
#include "codegen/layers/io/input_layer_code.h"
#include "codegen/layers/io/output_layer_code.h"
#include "codegen/layers/io/output_transfers.h"
#include "codegen/layers/movement/broadcast_layers.h"
#include "codegen/layers/movement/concatenation_layers.h"
#include "codegen/layers/movement/dynamic_slice_code.h"
#include "codegen/layers/movement/image_interpolation_code.h"
#include "codegen/layers/movement/movement_layers.h"
#include "codegen/layers/movement/reshape_layers.h"
#include "codegen/layers/movement/slice_layer_code.h"
#include "codegen/layers/movement/spill_fetch_layers.h"
#include "codegen/layers/movement/tensor_movement_layers.h"
#include "codegen/layers/parameters/cached_parameter_transfers.h"
#include "codegen/layers/parameters/parameter_loading.h"
#include "codegen/layers/parameters/parameter_stream.h"
#include "codegen/layers/pooling/normalization_code.h"
#include "codegen/layers/pooling/pooling_code.h"
#include "codegen/layers/pooling/reduction_code.h"
#include "codegen/layers/scalar/scalar_core_layers.h"
#include "codegen/model/control_flow_code.h"
#include "codegen/model/parameter_caching_program.h"
#include "codegen/transfers/parameter_dma.h"
#include "model/graph/domain_queries.h"
#include "model/graph/movement_queries.h"
#include "support/internal_errors.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;

// The payload that marks the refusal of a model with a layer nothing
// generates yet.
constexpr char kRefusalPayload[] = "korvex/unsupported-layer";

// ZERO_PADDING: the padding is already in place; the layer only orders its
// consumers after what came before.
absl::Status GenerateZeroPaddingCode(ModelCodeGenerator& context,
                                     const Layer& /*layer*/,
                                     const LayerTileInfo& /*tiles*/) {
  // The fence is the same whatever the layer and its tiles are, so neither is read.
  return OkOrInternalError(EmitFullFence(context, false).ok());
}

// ARGUMENT_COPY: its code is the argument copy every layer may get.
absl::Status GenerateNoCode(ModelCodeGenerator& /*context*/,
                            const Layer& /*layer*/,
                            const LayerTileInfo& /*tiles*/) {
  return absl::OkStatus();
}

// OUTPUT and OUTPUT_SHARD: their scalar road ends in model code
// generation's shard transfers.
absl::Status GenerateOutputs(ModelCodeGenerator& context, const Layer& layer,
                             const LayerTileInfo& tiles) {
  // The operations are fetched when an output is generated, not while the table is built. They are
  // the built ones, even if the caller's table carries other operations.
  return GenerateOutputCode(context, layer, tiles,
                            BuiltModelCodeOperations().shard_batch_transfers);
}

// Fills the operations with the emitters as they are, or with small lambdas where the signature
// differs or two steps belong together.
ModelCodeOperations MakeBuiltOperations() {
  ModelCodeOperations operations;
  operations.plan_parameter_caching = [](ModelCodeGenerator& context) {
    // The cached layers are put in order before the plan is made, and only the plan's status is
    // returned. Swapping the calls would plan over the order found on entry.
    OrderCachedLayers(context);
    return PlanParameterCaching(context);
  };
  operations.cached_parameter_dma = EmitCachedParameterDma;
  operations.model_parameter_dma = EmitModelParameterDma;
  operations.layer_parameter_dma = [](ModelCodeGenerator& context,
                                      const Layer& layer) {
    // The callback gives the transfer code a layer's parameter stream, emitted into the same
    // context. It holds that context by reference, so it must not be kept beyond the context's
    // life.
    return EmitLayerParameterDma(context, layer, [&context](const Layer& l) {
      return EmitLayerParameterStream(context, l);
    });
  };
  operations.layer_virtual_channels = AllocateLayerVirtualChannels;
  operations.ring_to_narrow_transfers = EmitRingToNarrowTransfers;
  operations.caching_fill = EmitCachingFill;
  operations.shard_batch_transfers = EmitShardBatchTransfers;
  operations.preemption = [](ModelCodeGenerator& context, int32_t index,
                             const LayerTileInfo&) {
    // The operation's signature passes the tiles, but preemption needs only the index, so they are
    // dropped here.
    return EmitPreemption(context, index);
  };
  return operations;
}

LayerGeneratorTable MakeBuiltTable() {
  LayerGeneratorTable table;
  // Takes a copy, so changing the operations of one table does not affect the shared ones. The
  // operations are built without touching the table, which keeps the two first-use initialisations
  // from waiting on each other.
  table.operations = BuiltModelCodeOperations();
  // One line per kind, in kind order.
  table.Add(k::kClassifier, GenerateClassifierLayerCode,
            [](const ModelCodeGenerator&, const Layer& layer) {
              // Wrapped only to drop the context, which this test does not take.
              return ClassifierCodeCovers(layer);
            });
  table.Add(k::kConvolution, GenerateConvolutionCode, CoversConvolution);
  // Shares both generator and coverage test with CONVOLUTION, so a change to either function
  // affects both kinds.
  table.Add(k::kDepthwiseConvolution, GenerateConvolutionCode,
            CoversConvolution);
  table.Add(k::kFullyConnected, GenerateFullyConnectedCode,
            CoversFullyConnected);
  table.Add(k::kImageInterpolation, GenerateImageInterpolationCode,
            CoversImageInterpolation);
  table.Add(k::kConcatenation, GenerateConcatenationLayerCode,
            MeshTransfersReachEveryPiece);
  table.Add(k::kInput, GenerateInputCode, InputCodeCovers);
  table.Add(k::kNormalization, GenerateNormalizationCode, CoversNormalization);
  table.Add(k::kPooling, GeneratePoolingCode, CoversPooling);
  // Without a coverage test, HasLayerGenerator accepts each layer of the kind. A limit of such a
  // generator then appears only as a failure while code is generated.
  table.Add(k::kReshape, GenerateReshapeLayerCode);
  table.Add(k::kSlice, GenerateSliceCode, SliceCodeCovers);
  table.Add(k::kVector, GenerateVectorCode, VectorCodeCovers);
  table.Add(k::kZeroPadding, GenerateZeroPaddingCode);
  table.Add(k::kInterleave, GenerateInterleaveCode);
  table.Add(k::kConstant, GenerateConstantCode, ConstantCodeCovers);
  table.Add(k::kMultinomial, GenerateMultinomialCode);
  table.Add(k::kReduction, GenerateReductionCode, CoversReduction);
  table.Add(k::kScalarOp, GenerateScalarOpLayerCode, ScalarOpCodeCovers);
  table.Add(k::kTopK, GenerateTopKCode);
  table.Add(k::kSfc, GenerateSfcCode, CoversSfc);
  table.Add(k::kMatrixMultiply, GenerateMatrixMultiplyCode,
            CoversMatrixMultiply);
  table.Add(k::kGather, GenerateGatherCode, CoversGather);
  table.Add(k::kDynamicSlice, GenerateDynamicSliceCode, DynamicSliceCodeCovers);
  table.Add(k::kInputShard, GenerateInputCode, InputCodeCovers);
  table.Add(k::kOutput, GenerateOutputs, OutputCodeCovers);
  table.Add(k::kSpill, GenerateSpillCode, SpillOrFetchCodeCovers);
  table.Add(k::kFetch, GenerateFetchCode, SpillOrFetchCodeCovers);
  table.Add(k::kOutputShard, GenerateOutputs, OutputCodeCovers);
  table.Add(k::kRescaling, GenerateRescalingCode, CoversRescaling);
  table.Add(k::kIndexedSlice, GenerateIndexedSliceCode, DynamicSliceCodeCovers);
  table.Add(k::kDynamicUpdateSlice, GenerateDynamicUpdateSliceCode,
            DynamicUpdateSliceCodeCovers);
  table.Add(k::kBroadcast, GenerateBroadcastCode);
  table.Add(k::kIdentity, GenerateIdentityCode);
  // Reached only by paddings that change their bounds; the others are accepted, and skipped by the
  // dispatch, before the table is asked.
  table.Add(k::kInternalPadding, GenerateTensorGraphLayerCode,
            CoversTensorGraphLayer);
  // Also serves VECTOR layers whose compile record holds graphs, because GeneratorKind sends them
  // here. Their coverage is then judged by this entry and not by the VECTOR one.
  table.Add(k::kTensorMovement, GenerateTensorGraphLayerCode,
            CoversTensorGraphLayer);
  table.Add(k::kArgumentCopy, GenerateNoCode);
  // Comes last, and Add replaces entries, so a kind registered both above and in this call would
  // keep the later generator.
  AddControlFlowGenerators(table);
  return table;
}

}  // namespace

void LayerGeneratorTable::Add(LayerType kind, LayerCodeGenerator generate,
                              LayerAdmission admits) {
  // Assignment replaces an existing entry as a whole, coverage test included: adding a kind again
  // without a test drops the old one.
  entries_[kind] = {std::move(generate), std::move(admits)};
}

void LayerGeneratorTable::AddControlFlow(LayerType kind,
                                         ControlFlowCodeGenerator generate) {
  // Adapts a generator that takes no tiles to the common signature. The generator is moved into
  // the lambda, so the table owns it, and no coverage test is given.
  Add(kind, [generate = std::move(generate)](
                ModelCodeGenerator& context, const Layer& layer,
                const LayerTileInfo&) { return generate(context, layer); });
}

// The pointer leads into the table's own storage. Use it at once: it must not outlive the table or
// be kept across a later Add or Remove.
const LayerGeneratorEntry* LayerGeneratorTable::Find(LayerType kind) const {
  const auto found = entries_.find(kind);
  return found == entries_.end() ? nullptr : &found->second;
}

std::vector<LayerType> LayerGeneratorTable::kinds() const {
  std::vector<LayerType> kinds;
  for (const auto& [kind, entry] : entries_) kinds.push_back(kind);
  return kinds;
}

// Made on the first call, and only once even when threads race for it. The object is never
// deleted, so the reference stays valid during static destruction at exit too.
const LayerGeneratorTable& BuiltLayerGenerators() {
  static const LayerGeneratorTable* const table =
      new LayerGeneratorTable(MakeBuiltTable());
  return *table;
}

// Built and kept in the same way as the table. MakeBuiltOperations must not call
// BuiltLayerGenerators, whose own initialisation calls this function and would re-enter a static
// still being built.
const ModelCodeOperations& BuiltModelCodeOperations() {
  static const ModelCodeOperations* const operations =
      new ModelCodeOperations(MakeBuiltOperations());
  return *operations;
}

// A layer's kind is also its generator's kind except for a VECTOR with recorded graphs. Code that
// looks up the table for a layer has to go through here, or it may find a different entry than the
// dispatch runs.
LayerType GeneratorKind(const ModelCodeGenerator& context, const Layer& layer) {
  if (layer.kind() == k::kVector &&
      !context.compile_target().Record(layer).graphs.empty()) {
    return k::kTensorMovement;
  }
  return layer.kind();
}

bool HasLayerGenerator(const LayerGeneratorTable& table,
                       const ModelCodeGenerator& context, const Layer& layer) {
  // Needs no entry in the table, since GenerateLayerCode returns OK for such a padding without
  // looking one up. The two checks have to stay in step.
  if (InternalPaddingKeepsBounds(layer)) return true;
  const LayerGeneratorEntry* entry = table.Find(GeneratorKind(context, layer));
  // A missing coverage test means no limits. It is compared with null first because an empty one
  // cannot be called.
  return entry != nullptr &&
         (entry->admits == nullptr || entry->admits(context, layer));
}

// An OUTPUT layer named "out" gives "Unsupported layer OUTPUT: out.". The layer's name also
// travels as the payload, which sets this status apart from the plain UNIMPLEMENTED of
// RunKindGenerator.
absl::Status UnsupportedLayerRefusal(const Layer& layer) {
  absl::Status status = absl::UnimplementedError(
      absl::StrFormat("Unsupported layer %s: %s.",
                      LayerTypeToString(layer.kind()), layer.name()));
  status.SetPayload(kRefusalPayload, absl::Cord(layer.name()));
  return status;
}

// Both conditions count: the code alone also fits a rejected reduction, which carries no such
// payload. A status rebuilt from code and message alone loses the payload and is no longer
// recognised.
bool IsUnsupportedLayerRefusal(const absl::Status& status) {
  return absl::IsUnimplemented(status) &&
         status.GetPayload(kRefusalPayload).has_value();
}

}  // namespace korvex::codegen
