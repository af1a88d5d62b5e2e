#include "transform/hardware_fitter.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/str_format.h"
#include "model/graph/consumer_pattern_queries.h"
#include "model/graph/layer_query_support.h"
#include "model/graph/vector_like_queries.h"
#include "model/layers/pooling_layer.h"
#include "model/layers/vector_layer.h"
#include "model/numeric/integer_helpers.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "support/error_context.h"
#include "support/internal_errors.h"
#include "support/logging.h"
#include "support/status_macros.h"
#include "transform/fully_connected_split_merge.h"
#include "transform/model_optimizer.h"
#include "transform/output_layers.h"
#include "transform/recipes/classifier_decomposition.h"
#include "transform/recipes/elementwise_input_broadcast.h"
#include "transform/recipes/identity_insertion.h"
#include "transform/recipes/layer_normalization_decomposition.h"
#include "transform/recipes/pooling_rewrites.h"
#include "transform/recipes/reduction_rewrites.h"
#include "transform/recipes/sparse_fully_connected_conversion.h"
#include "transform/rewrites/dynamic_update_slice_rewrite.h"
#include "transform/rewrites/selection_convolutions.h"
#include "transform/rewrites/transposed_convolution_split.h"

namespace korvex {
namespace {

namespace k = layer_kind;
using model::RangeSize;

// Whether a VECTOR consumer of `layer` pairs it with another input of
// `concatenation`. Both then live in the concatenation's buffer, each at its
// own z offset, and the VECTOR would read its two operands from buffers that
// do not line up; a copy of `layer` gives the concatenation an input of its
// own.
bool PairedWithAnotherInputOf(const Layer& layer, const Layer& concatenation) {
  for (const Layer* consumer : layer.outputs()) {
    if (consumer->kind() != k::kVector) continue;
    for (const Layer* operand : consumer->inputs()) {
      if (operand != &layer &&
          std::find(concatenation.inputs().begin(),
                    concatenation.inputs().end(),
                    operand) != concatenation.inputs().end()) {
        return true;
      }
    }
  }
  return false;
}

bool HasWideWindow(const Layer& layer) {
  const model::LayerProto& proto = layer.layer_proto();
  return proto.kernel_y_dim() > 1 || proto.kernel_x_dim() > 1 ||
         proto.y_stride() > 1 || proto.x_stride() > 1;
}

// The first input of `layer` that another consumer needs in a layout of its
// own: a windowed layer with a kernel or stride above 1, or an image
// interpolation.
const Layer* InputSharedWithWindowedLayer(const Layer& layer) {
  for (const Layer* input : layer.inputs()) {
    for (const Layer* other : input->outputs()) {
      if (other == &layer) continue;
      const LayerType kind = other->kind();
      if (kind == k::kImageInterpolation) return input;
      if ((kind == k::kConvolution || kind == k::kDepthwiseConvolution ||
           kind == k::kPooling) &&
          HasWideWindow(*other)) {
        return input;
      }
    }
  }
  return nullptr;
}

// The bytes of one wide-memory row: a cell's bytes in every cell of a tile.
int64_t WideRowBytes(const TileArrayConfig& tiles) {
  const int64_t row =
      int64_t{tiles.wide_memory_bytes_per_cell()} * tiles.cells_per_tile();
  if (row <= 0) Fatal("tile configuration without wide-memory rows");
  return row;
}

// The rows of wide memory and of its extra part, each counted apart.
int64_t WideRowCount(const TileArrayConfig& tiles) {
  const int64_t row = WideRowBytes(tiles);
  return tiles.wide_memory_bytes() / row +
         tiles.extra_wide_memory_bytes() / row;
}

// Both parts of wide memory in whole rows, less three.
int64_t BroadcastRowsAvailable(const TileArrayConfig& tiles) {
  const int64_t row = WideRowBytes(tiles);
  const int64_t bytes =
      int64_t{tiles.wide_memory_bytes()} + tiles.extra_wide_memory_bytes();
  if (bytes % row != 0) Fatal("wide memory is no whole number of rows");
  return bytes / row - 3;
}

// The rows a broadcast's output takes when its y and x spread over the
// tile rows and columns.
int64_t BroadcastRowsNeeded(const TileArrayConfig& tiles, const Layer& layer) {
  const model::Region& out = layer.output_region();
  return model::CeilDivide(RangeSize(out.y), int64_t{tiles.tile_rows()}) *
         RangeSize(out.batch) *
         model::CeilDivide(RangeSize(out.x), int64_t{tiles.tile_columns()});
}

// Whether `padding`'s output reaches, directly or through layers that keep
// their input's tiling, a VECTOR of two tensors or a POOLING. The padding
// lands on the edge tiles of its input's tiling, which no layer that lays
// its output out afresh (a convolution, say) shares: the VECTOR's other
// operand may be tiled otherwise, and the pooling's windows, cut for its
// own output, reach past what the padded tiles hold. (A convolution takes
// the padding into its window instead.)
bool NeedsItsOwnLayout(const Layer& padding) {
  std::vector<const Layer*> stack(padding.outputs().begin(),
                                  padding.outputs().end());
  absl::flat_hash_set<const Layer*> seen;
  while (!stack.empty()) {
    const Layer* layer = stack.back();
    stack.pop_back();
    if (!seen.insert(layer).second) continue;
    const LayerType kind = layer->kind();
    if (kind == k::kVector && layer->inputs().size() >= 2) return true;
    if (kind == k::kPooling) return true;
    if (kind == k::kVector || kind == k::kScalarOp || kind == k::kRescaling ||
        kind == k::kIdentity) {
      stack.insert(stack.end(), layer->outputs().begin(),
                   layer->outputs().end());
    }
  }
  return false;
}

// Whether the tensor a chain of paddings pads is one pixel: its padded
// output then lies on one tile, where a layer laying it out afresh could not
// reach it from the others.
bool PadsOnePixel(const Layer& padding) {
  const Layer* source = &padding;
  while (source->kind() == k::kZeroPadding && !source->inputs().empty()) {
    source = source->inputs().front();
  }
  return source != &padding && IsSinglePixel(*source);
}

// Whether a padded pixel reaches, through layers that keep its tiling, an
// element-wise layer of two tensors of one shape whose other operand comes
// from elsewhere. The padded pixel lies on one tile and no copy laid out
// afresh can spread it, while that operand is laid out over the tiles: the
// two cannot meet tile by tile.
bool PaddedPixelMeetsOtherTiling(const Layer& padding) {
  if (!PadsOnePixel(padding)) return false;
  std::vector<const Layer*> stack(padding.outputs().begin(),
                                  padding.outputs().end());
  absl::flat_hash_set<const Layer*> reached = {&padding};
  std::vector<const Layer*> pairs;
  while (!stack.empty()) {
    const Layer* layer = stack.back();
    stack.pop_back();
    if (!reached.insert(layer).second) continue;
    const LayerType kind = layer->kind();
    if (kind == k::kVector && layer->inputs().size() >= 2) {
      const auto* vector = dynamic_cast<const VectorLayer*>(layer);
      if (vector != nullptr && !vector->InputShapesDiffer()) {
        pairs.push_back(layer);
      }
      continue;
    }
    if (kind == k::kVector || kind == k::kScalarOp || kind == k::kRescaling ||
        kind == k::kIdentity) {
      stack.insert(stack.end(), layer->outputs().begin(),
                   layer->outputs().end());
    }
  }
  for (const Layer* pair : pairs) {
    for (const Layer* input : pair->inputs()) {
      if (!reached.contains(input)) return true;
    }
  }
  return false;
}

// An average pooling whose windows no multiplier table can count, and that
// no rule split into passes, is too large for the chip.
absl::Status CheckAveragePoolingTables(const LayerGraph& graph) {
  for (const Layer* layer : graph.layers()) {
    if (layer->kind() != k::kPooling) continue;
    const auto* pooling = dynamic_cast<const PoolingLayer*>(layer);
    if (pooling != nullptr && !pooling->table_status().ok()) {
      return AsLayerRefusal(pooling->table_status(), layer->name());
    }
  }
  return absl::OkStatus();
}

bool HasPaddedLayoutIdentity(const Layer& padding) {
  return padding.outputs().size() == 1 &&
         IsPaddedLayoutIdentity(*padding.outputs().front());
}

}  // namespace

HardwareFitter::HardwareFitter(const ChipConfig* config,
                               const CompilerOptions* options)
    : config_(CheckNotNull(config, "config")),
      options_(CheckNotNull(options, "options")) {}

absl::StatusOr<std::unique_ptr<LayerGraph>> HardwareFitter::Run(
    const LayerGraph& graph) const {
  if (!options_->use_flexible_partitioner()) {
    for (const Layer* layer : graph.layers()) {
      if (layer->kind() == k::kZeroPadding &&
          PaddedPixelMeetsOtherTiling(*layer)) {
        return AsLayerRefusal(
            absl::UnimplementedError(
                "A padded pixel cannot meet an operand laid out over tiles."),
            layer->name());
      }
    }
  }
  std::unique_ptr<LayerGraph> current = CopyLayerGraph(graph);
  int64_t rewrites = 0;
  bool changed = true;
  while (changed) {
    changed = false;
    const auto& layers = current->layers();
    for (size_t i = 0; i < layers.size(); ++i) {
      std::unique_ptr<LayerGraph> next;
      int64_t applied = 1;
      if (const Layer* input = OwnCopyInput(*layers[i])) {
        // A copy changes nothing any rule looks at elsewhere, so the copies
        // the later layers of this scan need, up to the next layer another
        // rule rewrites, are the ones restarting after each copy would make
        // next; they are made in the same rebuild.
        std::vector<std::pair<const Layer*, const Layer*>> copies = {
            {input, layers[i]}};
        absl::flat_hash_set<const Layer*> copied = {input};
        for (size_t j = i + 1; j < layers.size(); ++j) {
          // A copy of one of this layer's inputs changes the siblings its
          // own test looks at: the batch ends before it.
          const auto& inputs = layers[j]->inputs();
          if (std::any_of(inputs.begin(), inputs.end(), [&](const Layer* in) {
                return copied.contains(in);
              })) {
            break;
          }
          if (const Layer* other = OwnCopyInput(*layers[j])) {
            copies.emplace_back(other, layers[j]);
            copied.insert(other);
          } else if (ApplyFirstRule(*current, *layers[j]) != nullptr) {
            break;
          }
        }
        next = InsertIdentitiesBetween(*current, copies);
        applied = static_cast<int64_t>(copies.size());
      } else {
        next = ApplyFirstRule(*current, *layers[i]);
        if (next == nullptr) continue;
      }
      const int64_t limit =
          rewrite_limit_ > 0
              ? rewrite_limit_
              : ModelOptimizer::RewriteLimit(
                    static_cast<int64_t>(current->layers().size()));
      rewrites += applied;
      if (rewrites > limit) {
        return CompilerInternalError();
      }
      current = std::move(next);
      changed = true;
      break;
    }
  }
  KORVEX_RETURN_IF_ERROR(CheckAveragePoolingTables(*current));
  return SparsifyFullyConnectedLayers(std::move(current));
}

const Layer* HardwareFitter::OwnCopyInput(const Layer& layer) const {
  switch (layer.kind()) {
    case k::kImageInterpolation:
      return InputSharedWithWindowedLayer(layer);
    case k::kVector: {
      const auto* vector = dynamic_cast<const VectorLayer*>(&layer);
      if ((vector != nullptr && vector->InputShapesDiffer()) ||
          options_->use_flexible_partitioner()) {
        return nullptr;
      }
      return InputSharedWithWindowedLayer(layer);
    }
    default:
      return nullptr;
  }
}

std::unique_ptr<LayerGraph> HardwareFitter::ApplyFirstRule(
    const LayerGraph& graph, const Layer& layer) const {
  if (auto next = KindRule(graph, layer)) return next;
  if (auto next = ConcatenationIdentityRule(graph, layer)) return next;
  if (auto next = LateKindRule(graph, layer)) return next;
  return MergeRule(graph, layer);
}

std::unique_ptr<LayerGraph> HardwareFitter::KindRule(const LayerGraph& graph,
                                                     const Layer& layer) const {
  const model::LayerProto& proto = layer.layer_proto();
  switch (layer.kind()) {
    case k::kClassifier: {
      const int data_type = proto.output_type().data_type();
      if (proto.classifier().op() == model::SOFTMAX_ON_TILE ||
          (options_->model_transformer().fit_classifier_layers() &&
           data_type != 2 && data_type != 5)) {
        return DecomposeClassifier(graph, layer);
      }
      return nullptr;
    }
    case k::kImageInterpolation:
      if (const Layer* input = OwnCopyInput(layer)) {
        return InsertIdentityBetween(graph, *input, layer);
      }
      return nullptr;
    case k::kNormalization:
      if (proto.normalization()
              .normalization_type()
              .has_layer_normalization()) {
        return DecomposeLayerNormalization(graph, layer);
      }
      return nullptr;
    case k::kPooling:
      return PoolingRule(graph, layer);
    case k::kSlice:
      return SliceRule(graph, layer);
    case k::kVector: {
      const auto* vector = dynamic_cast<const VectorLayer*>(&layer);
      if (vector != nullptr && vector->InputShapesDiffer()) {
        return BroadcastElementwiseInputs(graph, layer);
      }
      if (const Layer* input = OwnCopyInput(layer)) {
        return InsertIdentityBetween(graph, *input, layer);
      }
      return nullptr;
    }
    case k::kReduction:
      for (int dimension : proto.reduction().dimensions()) {
        if (dimension == model::ReductionLayerParameters::Y ||
            dimension == model::ReductionLayerParameters::X) {
          return ConvertReductionToPooling(graph, layer);
        }
      }
      return nullptr;
    case k::kDynamicUpdateSlice:
      // Left alone where the chip keeps the update's header bits itself;
      // an update already rewritten declines.
      if (config_->tile_config().tile_register_header_bits()) return nullptr;
      return RewriteDynamicUpdateSlice(graph, layer);
    default:
      return nullptr;
  }
}

std::unique_ptr<LayerGraph> HardwareFitter::PoolingRule(
    const LayerGraph& graph, const Layer& layer) const {
  const TileArrayConfig& tiles = config_->tile_config();
  if (!tiles.tensor_op_option_112()) {
    const int dimension = SeparablePoolingSplitDimension(layer);
    if (dimension != 0) {
      KORVEX_VLOG(5) << absl::StrFormat(
          "Split pooling layer %s, %s dimension first", layer.name(),
          SplitDimensionName(dimension));
      return SplitPoolingSeparable(graph, layer, dimension);
    }
  }
  if (tiles.partial_sum_addition_supported() &&
      NeedsFirstPassPooling(layer, tiles.tile_columns(), tiles.tile_rows())) {
    return SplitPoolingFirstPass(graph, layer, tiles.tile_columns(),
                                 tiles.tile_rows());
  }
  return nullptr;
}

std::unique_ptr<LayerGraph> HardwareFitter::SliceRule(
    const LayerGraph& graph, const Layer& layer) const {
  const TileArrayConfig& tiles = config_->tile_config();
  if (!tiles.pooling_split_option() || !IsDepthSlice(layer)) return nullptr;
  const int64_t lanes = int64_t{tiles.tile_columns()} * tiles.tile_rows() *
                        tiles.cells_per_tile();
  if (lanes <= 0 || RangeSize(layer.output_region().z) % lanes != 0) {
    return nullptr;
  }
  const int32_t unit = static_cast<int32_t>((lanes * tiles.threads_per_tile()) /
                                            tiles.cells_per_group());
  if (ShouldSplitFullyConnectedAtSlices(layer, unit)) {
    return SplitFullyConnectedAtSlices(graph, layer);
  }
  if (ShouldSplitVectorAtSlices(layer, unit)) {
    return SplitVectorAtSlices(graph, layer);
  }
  return nullptr;
}

std::unique_ptr<LayerGraph> HardwareFitter::ConcatenationIdentityRule(
    const LayerGraph& graph, const Layer& layer) const {
  const LayerType kind = layer.kind();
  if (layer.outputs().size() < 2 || kind == k::kBranchOp ||
      kind == k::kBlockEntrance || kind == k::kJumpOp) {
    return nullptr;
  }
  const Layer* concatenation = nullptr;
  bool spatial_consumer = false;
  for (const Layer* consumer : layer.outputs()) {
    if (IsZConcatenation(*consumer)) {
      concatenation = consumer;
    } else if (RangeSize(consumer->output_region().y) != 1 ||
               RangeSize(consumer->output_region().x) != 1) {
      spatial_consumer = true;
    }
  }
  if (concatenation == nullptr) return nullptr;
  if (!spatial_consumer && !PairedWithAnotherInputOf(layer, *concatenation)) {
    return nullptr;
  }
  return InsertIdentityBetween(graph, layer, *concatenation);
}

std::unique_ptr<LayerGraph> HardwareFitter::LateKindRule(
    const LayerGraph& graph, const Layer& layer) const {
  const model::LayerProto& proto = layer.layer_proto();
  switch (layer.kind()) {
    case k::kPooling: {
      const int data_type = proto.output_type().data_type();
      if (proto.pooling().mode() == model::PoolingLayerParameters::MAX &&
          proto.actv_function() != model::NONE &&
          (data_type == 3 || data_type == 4)) {
        return SplitMaxPoolingActivation(graph, layer);
      }
      return nullptr;
    }
    case k::kZeroPadding: {
      if (options_->use_flexible_partitioner()) return nullptr;
      KORVEX_CHECK(layer.inputs().size() == 1);
      if (IsLayoutSensitive(*layer.inputs().front())) {
        for (const Layer* consumer : layer.outputs()) {
          if (IsZConcatenation(*consumer)) {
            return InsertIdentityBetween(graph, layer, *consumer);
          }
        }
      }
      if (NeedsItsOwnLayout(layer) && !PadsOnePixel(layer) &&
          !HasPaddedLayoutIdentity(layer)) {
        return InsertIdentitiesAfter(graph, {&layer});
      }
      return nullptr;
    }
    case k::kSpaceToDepth: {
      const int64_t block = proto.space_to_depth().block_size();
      if (WideRowCount(config_->tile_config()) > block * block ||
          !config_->tile_config().narrow_to_narrow_variant()) {
        return ConvertSpaceToDepthToConv(graph, layer);
      }
      return nullptr;
    }
    case k::kDepthToSpace:
      return ConvertDepthToSpaceToConv(graph, layer);
    case k::kTransposedConvolution:
      return SplitTransposedConvolution(graph, layer);
    case k::kBroadcast:
      if (IsFoldableBroadcast(layer) &&
          BroadcastRowsNeeded(config_->tile_config(), layer) >
              BroadcastRowsAvailable(config_->tile_config())) {
        return ConvertBroadcastToConvolution(graph, layer);
      }
      return nullptr;
    default:
      return nullptr;
  }
}

std::unique_ptr<LayerGraph> HardwareFitter::MergeRule(
    const LayerGraph& graph, const Layer& layer) const {
  const TileArrayConfig& tiles = config_->tile_config();
  if (layer.outputs().size() < 2 ||
      !CanMergeFullyConnectedConsumers(
          layer, tiles.cells_per_tile() * tiles.threads_per_tile())) {
    return nullptr;
  }
  return MergeFullyConnectedConsumers(graph, layer);
}

std::unique_ptr<LayerGraph> HardwareFitter::SparsifyFullyConnectedLayers(
    std::unique_ptr<LayerGraph> graph) const {
  if (!config_->tile_config().sparse_matmul_supported() ||
      !options_->fully_connected_rewrite()) {
    return graph;
  }
  bool changed = true;
  while (changed) {
    changed = false;
    for (const Layer* layer : graph->LayersOfType(k::kFullyConnected)) {
      std::unique_ptr<LayerGraph> next = ConvertFullyConnectedToSparse(
          *graph, *layer, options_->fully_connected_min_gain());
      if (next == nullptr) continue;
      graph = std::move(next);
      changed = true;
      break;
    }
  }
  return graph;
}

}  // namespace korvex
