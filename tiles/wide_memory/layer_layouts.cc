/*
 * Turns the regions of a layer's first tile into compute loops, and those loops into the packed
 * row layout of its parameters. Two passes run over the layers: the first stores unaligned layouts
 * in the compile state, the second reads them back and pads their row ranges in place. The second
 * needs the first, because the alignment depends on the loading count and z-out size found in each
 * stored layout. Constants and classifiers get their layouts without loops, and sparse layers get
 * a list of layouts instead of one.
 */
#include "tiles/wide_memory/layer_layouts.h"

#include <vector>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "loops/compute/compute_loops.h"
#include "loops/compute/parameter_window_sizes.h"
#include "model/graph/layer_size_queries.h"
#include "model/layers/concatenation_and_constant_layers.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/tensor_layout.h"
#include "model/shapes/typed_array.h"
#include "support/check.h"
#include "support/logging.h"
#include "tiles/compile_state/compile_state_queries.h"
#include "tiles/compute_graph/compute_graph_options.h"

namespace korvex::tiles {
namespace {

namespace k = layer_kind;

// Bytes per element of a layer-model data type, which stays below 6.
int32_t ElementBytesOf(int32_t data_type) {
  KORVEX_CHECK(data_type >= 0 && data_type < 6);
  return TypedArrayElementSize(data_type);
}

// A buffer's slice in its allocated box, as a region.
model::Region RegionOf(const model::MemoryBuffer& buffer) {
  return model::MakeRegionInLayout(buffer.slice(), buffer.allocated());
}

// Dimension 3 of the parameter shape carries the z size of the layer's own output region, which
// the loops do not supply here. An empty range, with a size below 1, is fatal.
void SetBatch(PackedParameterLayout& layout, int32_t z) {
  KORVEX_CHECK(z >= 1);
  layout.shape.SetDimensionRange(3, z);
}

void AssignLayout(const Layer& layer, ModelCompileState& state) {
  const ChipConfig& config = state.config();
  const TileArrayConfig& tiles = config.tile_config();
  const LayerCompileRecord& record = state.Record(layer);
  KORVEX_VLOG(4) << model::DistributionToString(record.output_distribution);
  const model::LayerProto& proto = layer.layer_proto();
  const int32_t own_z =
      static_cast<int32_t>(model::RangeSize(layer.output_region().z));
  // Constants are laid out from their source shape alone, so they return before the tile lookup
  // below and their shape is not passed through SetBatch.
  if (layer.kind() == k::kConstant) {
    state.SetParameterLayout(
        layer, BuildConstantParameterLayout(
                   config, CopyRegionKeepingValidStride(layer.SourceShape()),
                   ElementBytesOf(proto.output_type().data_type())));
    return;
  }
  if (layer.kind() == k::kClassifier) {
    // The prolog stays 0 unless the first input has data type 2; then it is 1 for exactly one
    // classifier input and 2 for any other number. The input check must come first because
    // inputs()[0] is read next.
    int32_t prolog = 0;
    KORVEX_CHECK(!layer.inputs().empty());
    if (layer.inputs()[0]->layer_proto().output_type().data_type() == 2) {
      const auto& classifier = static_cast<const ClassifierLayer&>(layer);
      prolog = classifier.classifier_inputs().size() == 1 ? 1 : 2;
    }
    state.SetParameterLayout(
        layer, BuildFlatParameterLayout(config, own_z, 1, prolog));
    return;
  }
  if (!LayerKindHasParameterArray(layer.kind())) return;

  // Tile [0][0] alone decides the layout for the whole layer. When it has partition regions, the
  // first of them is used in place of the tile's own buffers.
  const TileInfo& tile = state.TileInfoOf(layer).rows.at(0).at(0);
  model::Region input, output;
  if (tile.input_regions.has_value() && !tile.input_regions->empty()) {
    const TileInputRegion& first = tile.input_regions->front();
    if (!first.buffers.empty()) {
      input = RegionOf(first.buffers.front());
    } else {
      // A partition region without input buffers falls back to the layer's whole input shape. The
      // box is rebuilt after the ranges are made dense, since it is derived from them.
      input = layer.InputShape(0);
      KORVEX_CHECK(model::RegionIsValid(input));
      model::MakeDenseRanges(&input);
      input.box = model::MakeStridedBox(input);
    }
    output = RegionOf(first.buffer);
  } else {
    KORVEX_CHECK(!tile.input_buffers.empty());
    input = RegionOf(tile.input_buffers.front());
    output = RegionOf(tile.output_buffer);
  }
  const bool cell_groups = state.IsFitterSelectedLayer(layer);
  // The division below has to be exact. With 64 cells per tile and 16 per group, a fitter-selected
  // layer gets 4 groups and any other layer 64.
  KORVEX_CHECK(tiles.cells_per_tile() % tiles.cells_per_group() == 0);
  const int32_t groups =
      tiles.cells_per_tile() / (cell_groups ? tiles.cells_per_group() : 1);
  const int32_t z_in = state.ValueForLayer(layer);
  // Padding has to happen before the loops are built from `input`. For example, a z of 30 with a
  // z-in of 8 grows to 32.
  if (cell_groups) model::RangePadToMultiple(&input.z, z_in);

  TensorTraversalLoops loops;
  switch (layer.kind()) {
    case k::kConvolution:
      // In the loop order of the layer's z-in tiling, as its compute walks
      // them: the loads between the parameter sync and the z-out block are
      // the layout's loading count, which the ring receives walk.
      loops = BuildBlockedConvLoops(layer, input, output, z_in,
                                    ZInTilingKind(layer, state), groups);
      break;
    case k::kDepthwiseConvolution:
      loops = BuildBlockedWindowLoops(
          layer, input, output,
          DepthwiseRowCount(layer, config, state.options()).high_bandwidth,
          std::nullopt, config);
      break;
    case k::kFullyConnected:
    case k::kSfc:
      loops = BuildBlockedComputeLoopsWithDummy(layer, input, output, z_in,
                                                groups, config);
      break;
    case k::kRescaling:
      loops =
          BuildBlockedComputeLoops(layer, input, output, std::nullopt, config);
      break;
    default:
      // Reached by a kind that has a parameter array but no case above. Stopping here keeps empty
      // loops from being turned into a layout.
      Fatal(absl::StrCat("no parameter loops for ", layer.ToString()));
  }
  const int32_t operands = ParameterOperandCount(layer);
  const int32_t element_bytes =
      ElementBytesOf(proto.parameter_type().data_type());
  // A sparse layer yields several layouts, stored as thread layouts. Each needs its batch set
  // before storing, as the common path below is skipped.
  if (layer.kind() == k::kSfc) {
    std::vector<PackedParameterLayout> layouts = BuildSparseParameterLayouts(
        loops, config, cell_groups, operands, element_bytes, layer);
    for (PackedParameterLayout& layout : layouts) SetBatch(layout, own_z);
    state.SetThreadParameterLayouts(layer, layouts);
    return;
  }
  PackedParameterLayout layout = BuildComputeParameterLayout(
      loops, config, cell_groups, operands, element_bytes);
  // The row count and the y range are cleared together so that a rescaling's layout agrees on
  // having no sync-block rows. The x range stays, as the alignment pass still pads it.
  if (layer.kind() == k::kRescaling) {
    layout.z_out_block.parameter_rows = 0;
    layout.z_out_block.row_region.y = model::IndexRange();
  }
  KORVEX_VLOG(3) << absl::StrFormat(
      "Layer %s, tile[%d][%d], thread %d, layout: %s\ncompute loops: %s",
      layer.name(), tile.y, tile.x, 0, PackedParameterLayoutToString(layout),
      loops.ToString());
  // Set after the log above, so the logged layout does not show this z size yet.
  SetBatch(layout, own_z);
  state.SetParameterLayout(layer, layout);
}

}  // namespace

// Works in place and returns the same object. Old padding is removed before the size is rounded
// up, so the result depends on the valid bytes alone and a second call with the same alignment
// changes nothing.
PackedParameterLayout& AlignPackedParameterLayout(PackedParameterLayout& layout,
                                                  int32_t alignment) {
  model::Region2D& rows = layout.z_out_block.row_region;
  KORVEX_CHECK(!model::RangeHasPadding(rows.y));
  KORVEX_CHECK(!model::RangeFrontIsPadding(rows.x) &&
               !model::RangeIsFragmented(rows.x));
  model::RangeRemovePadding(&rows.x);
  model::RangePadToMultiple(&rows.x, alignment);
  return layout;
}

void AssignLayerLayouts(const std::function<bool(const Layer&)>& cached,
                        ModelCompileState& state) {
  // Checked before the first layer is laid out, so a missing callback stops the run with the state
  // still untouched.
  KORVEX_CHECK(cached != nullptr);
  for (const Layer* layer : state.layers()) AssignLayout(*layer, state);
  const int32_t cell_bytes =
      state.config().tile_config().wide_memory_bytes_per_cell();
  for (const Layer* layer : state.layers()) {
    const bool is_cached = cached(*layer);
    LayerCompileRecord& record = state.Record(*layer);
    // Pointers into the record let the loop below change the stored layouts themselves. Thread
    // layouts take precedence over a single layout; a layer with neither leaves the list empty and
    // is not aligned.
    std::vector<PackedParameterLayout*> layouts;
    if (record.thread_parameter_layouts.has_value()) {
      for (auto& layout : *record.thread_parameter_layouts) {
        layouts.push_back(&layout);
      }
    } else if (record.parameter_layout.has_value()) {
      layouts.push_back(&*record.parameter_layout);
    }
    for (PackedParameterLayout* layout : layouts) {
      // The limit counts cells, so it is multiplied by the bytes per cell: a limit of 16 with
      // 4-byte cells aligns to 64 bytes. It is computed per layout because the loading count and
      // z-out size can differ between a layer's thread layouts.
      const int32_t alignment =
          ZBlockLimit(*layer, state, is_cached,
                      layout->z_out_block.loading_count == 1,
                      layout->z_out_block.z_out_elements) *
          cell_bytes;
      AlignPackedParameterLayout(*layout, alignment);
      KORVEX_VLOG(3) << absl::StrFormat(
          "Aligning packed parameters for %s: byte alignment %d, layout %s",
          layer->name(), alignment, PackedParameterLayoutToString(*layout));
    }
  }
}

}  // namespace korvex::tiles
