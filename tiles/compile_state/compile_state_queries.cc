/*
 * Answers sizing and naming questions by combining a layer, the chip configuration, the compiler
 * options and what ModelCompileState has recorded so far. ZBlockLimit picks an alignment,
 * ZBlockSize rounds the channels to it, and ZBlockBytes converts the result to bytes. Nothing here
 * writes to the state, but the same question can get another answer once a graph, layout or
 * decision has been stored. Pass the same `cached` and `single_load` through related calls, or
 * their sizes may not match.
 */
#include "tiles/compile_state/compile_state_queries.h"

#include <algorithm>
#include <optional>

#include "absl/strings/str_cat.h"
#include "loops/compute/compute_loops.h"
#include "loops/compute/packed_parameter_layout.h"
#include "loops/compute/parameter_window_sizes.h"
#include "loops/nests/traversal_regions.h"
#include "model/graph/layer_query_support.h"
#include "model/layers/layer_data_types.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"

namespace korvex::tiles {
namespace {

namespace k = layer_kind;

int32_t OwnZ(const Layer& layer) {
  return static_cast<int32_t>(model::RangeSize(layer.output_region().z));
}

int32_t CellsPerTile(const ModelCompileState& state) {
  return state.config().tile_config().cells_per_tile();
}

// One cell counts as its own group outside cell-group mode, so `u / g` and products with g reduce
// to the plain row and channel counts.
int32_t GroupOf(const Layer& layer, const ModelCompileState& state) {
  return state.IsFitterSelectedLayer(layer)
             ? state.config().tile_config().cells_per_group()
             : 1;
}

// The z_out_block loop of the first compute node that has one; null when
// the layer's graphs hold no compute node.
std::optional<int32_t> ProgramZBlock(const LayerCompileRecord& record) {
  bool has_compute = false;
  for (const auto& graph : record.graphs) {
    for (const auto& node : graph->nodes()) {
      if (!node->IsCompute()) continue;
      has_compute = true;
      if (!node->main_loops.LoopsWithAttribute(kZOutBlockSlot).empty()) {
        return ZOutBlockSize(node->main_loops);
      }
    }
  }
  // A compute program without a blocked output loop is a broken contract.
  KORVEX_CHECK(!has_compute);
  return std::nullopt;
}

}  // namespace

bool ZFitsConfigLimit(const Layer& layer, const ModelCompileState& state,
                      bool cached, bool single_load) {
  // An enabled mesh rules out the small alignment for every kind, whatever the options say.
  if (state.config().interconnect().mesh_enabled()) return false;
  const int32_t cells = CellsPerTile(state);
  if (layer.kind() == k::kConvolution) {
    const int32_t z = OwnZ(layer);
    // The row bound is strict and the option bound inclusive: with 64 cells and a limit of 16, 16
    // channels fit and 17 do not.
    return cached && single_load && z < cells &&
           static_cast<uint32_t>(z) <= state.options().convolution_z_limit();
  }
  if (layer.kind() == k::kDepthwiseConvolution) {
    if (!cached) return false;
    const DepthwiseRows rows =
        DepthwiseRowCount(layer, state.config(), state.options());
    // `single_load` plays no part for a depthwise layer. The product is taken in 64 bits so that a
    // large one does not wrap at 32; rows 1 and 1 with a block of 4 give 4.
    const int64_t t =
        int64_t{rows.first} * rows.second * ZBlockCount(layer, state);
    return t < cells && t <= state.options().depthwise_z_limit();
  }
  return false;
}

bool SingleParameterLoad(const ModelCompileState& state, const Layer& layer) {
  return DecisionRepeatCount(state, layer) == 1;
}

int32_t CachedFillStep(const Layer& layer, const ModelCompileState& state,
                       bool cached, bool single_load,
                       const PackedParameterLayout& layout) {
  if (layer.kind() == k::kClassifier ||
      ZFitsConfigLimit(layer, state, cached, single_load)) {
    // `layout` is not read on this path; 64 cells of 4 bytes give a step of 256.
    return CellsPerTile(state) *
           state.config().tile_config().wide_memory_bytes_per_cell();
  }
  CheckRowLayout(layout.z_out_block);
  return static_cast<int32_t>(
      model::RangeSize(layout.z_out_block.row_region.x));
}

int32_t RecordedZBlock(const ModelCompileState& state, const Layer& layer) {
  const LayerCompileRecord& record = state.Record(layer);
  // A layer-wide layout wins over per-thread ones, of which the first speaks for all threads.
  if (record.parameter_layout.has_value()) {
    return record.parameter_layout->z_out_block.z_out_elements;
  }
  KORVEX_CHECK(record.thread_parameter_layouts.has_value() &&
               !record.thread_parameter_layouts->empty());
  return record.thread_parameter_layouts->front().z_out_block.z_out_elements;
}

int32_t ZBlockCount(const Layer& layer, const ModelCompileState& state) {
  const LayerCompileRecord& record = state.Record(layer);
  // The sources are tried in order: the compute program, a stored layout, then a default by kind.
  // A thread layout list that is present but empty still counts as stored and ends in the fatal
  // check of RecordedZBlock.
  if (std::optional<int32_t> block = ProgramZBlock(record)) return *block;
  if (record.parameter_layout.has_value() ||
      record.thread_parameter_layouts.has_value()) {
    return RecordedZBlock(state, layer);
  }
  const TileArrayConfig& tiles = state.config().tile_config();
  switch (layer.kind()) {
    case k::kDepthwiseConvolution:
      if (UsesParameterCaching(layer, state.config())) {
        return tiles.narrow_transfer_bytes() / LayerInputElementBytes(layer, 0);
      }
      // A multiplier left at 0 counts as 1, as it would otherwise give a block of 0 channels.
      return tiles.narrow_memory_row_bytes() *
             std::max(
                 layer.layer_proto().depthwise_convolution().depth_multiplier(),
                 1);
    case k::kPooling: {
      const int32_t mode = layer.layer_proto().pooling().mode();
      if (tiles.tensor_op_option_112() && mode >= 1 && mode <= 3) {
        return tiles.narrow_transfer_bytes() / LayerInputElementBytes(layer, 0);
      }
      return tiles.cells_per_tile();
    }
    case k::kRescaling:
      return ZOutBlockSize(BuildBlockedComputeLoops(
          layer, layer.InputShape(0), layer.output_region(), std::nullopt,
          state.config()));
    default:
      return tiles.cells_per_tile();
  }
}

int32_t ZBlockLimit(const Layer& layer, const ModelCompileState& state,
                    bool cached, bool single_load, int32_t z_out_elements) {
  const ChipConfig& config = state.config();
  const int32_t cell_bytes = config.tile_config().wide_memory_bytes_per_cell();
  const int32_t u = CellsPerTile(state);
  const int32_t g = GroupOf(layer, state);
  KORVEX_CHECK(u % g == 0);
  // Bits to bytes to cell words: a 512-bit row with 4-byte cells is 512 / 8 / 4 = 16.
  const int32_t o =
      config.scalar_core().parameter_memory_row_bits() / 8 / cell_bytes;
  // This comes before the switch, so the scalar memory row decides for these layers whatever their
  // kind.
  if (IsScalarDomain(layer) ||
      ZFitsConfigLimit(layer, state, cached, single_load)) {
    return config.scalar_core().scalar_memory_row_bits() / 8 / cell_bytes;
  }
  const bool selected = state.IsFitterSelectedLayer(layer);
  switch (layer.kind()) {
    case k::kConvolution:
    case k::kFullyConnected:
    case k::kSfc:
      // With u = 64 and o = 16, 16 channels give 16 when g is 1, but 64 when g is 4, because 16 is
      // not below 64 / 4.
      return z_out_elements < u / g ? o : u;
    case k::kConstant:
    case k::kRescaling:
      KORVEX_CHECK(!selected);
      return o;
    case k::kDepthwiseConvolution:
      KORVEX_CHECK(!selected);
      // The z-out block, not `z_out_elements`, is compared here.
      return ZBlockCount(layer, state) < u ? o : u;
    default:
      return u;
  }
}

int32_t ZBlockSize(const Layer& layer, const ModelCompileState& state,
                   bool cached, bool single_load, int32_t z_out_elements) {
  const int32_t e =
      ZBlockLimit(layer, state, cached, single_load, z_out_elements);
  const int32_t u = CellsPerTile(state);
  switch (layer.kind()) {
    case k::kClassifier:
    case k::kConstant:
    case k::kMultinomial:
    case k::kTopK:
      return 1;
    case k::kConvolution:
    case k::kFullyConnected: {
      if (e == u) return u;
      const int32_t l = GroupOf(layer, state) * OwnZ(layer);
      // With u = 64 and g = 1 this holds when `z_out_elements` is the layer's own z. For 128
      // channels passed as 16, e could be 16 rather than 64, and l = 128 would be fatal here.
      KORVEX_CHECK(l < u);
      return static_cast<int32_t>(RoundUpToPowerOfTwoMultiple(l, e));
    }
    case k::kDepthwiseConvolution: {
      const DepthwiseRows rows =
          DepthwiseRowCount(layer, state.config(), state.options());
      // Unless both row counts are 1, the whole wide row is used; a block of 4 with e = 16 comes
      // out as 16.
      if (e == u || rows.first != 1 || rows.second != 1) return u;
      return static_cast<int32_t>(RoundUpToPowerOfTwoMultiple(
          std::min(OwnZ(layer), ZBlockCount(layer, state)), e));
    }
    case k::kRescaling:
      return static_cast<int32_t>(
          RoundUpToPowerOfTwoMultiple(ZBlockCount(layer, state), e));
    default:
      Fatal(absl::StrCat("ZBlockSize: no rule for ", layer.name()));
  }
}

int32_t ZBlockBytes(const Layer& layer, const ModelCompileState& state,
                    bool cached, bool single_load,
                    const model::Region2D* row_region) {
  const TileArrayConfig& tiles = state.config().tile_config();
  if (layer.kind() == k::kClassifier ||
      ZFitsConfigLimit(layer, state, cached, single_load)) {
    return tiles.wide_memory_bytes_per_cell() * tiles.cells_per_tile();
  }
  if (row_region != nullptr) {
    // Padding in y is refused altogether, in x at the front, and x must be one piece for its size
    // to serve as the byte count: [0, 95] gives 96.
    KORVEX_CHECK(!model::RangeHasPadding(row_region->y));
    KORVEX_CHECK(!model::RangeFrontIsPadding(row_region->x) &&
                 !model::RangeIsFragmented(row_region->x));
    return static_cast<int32_t>(model::RangeSize(row_region->x));
  }
  return ZBlockSize(layer, state, cached, single_load, OwnZ(layer)) *
         tiles.wide_memory_bytes_per_cell();
}

int32_t DecisionRepeatCount(const ModelCompileState& state,
                            const Layer& layer) {
  const ZInTilingInfo* decision = state.ZInTiling(layer);
  return decision == nullptr ? 1 : decision->loading_count;
}

bool DecisionBlockwiseFlag(const ModelCompileState& state, const Layer& layer) {
  const ZInTilingInfo* decision = state.ZInTiling(layer);
  return decision != nullptr && decision->restream_from_host;
}

int32_t ParameterBufferRows(const Layer& layer,
                            const ModelCompileState& state) {
  const int32_t rows =
      ParameterRowCount(layer, state.config(), state.ValueForLayer(layer),
                        state.IsFitterSelectedLayer(layer));
  const ZInTilingInfo* info = state.ZInTiling(layer);
  // Having no decision doubles the rows just as a double-buffer decision does.
  return info != nullptr && !info->double_buffer ? rows : 2 * rows;
}

std::string ParameterVariantName(const Layer& layer, const ChipConfig& config,
                                 const CompilerOptions& options,
                                 const ModelCompileState& state) {
  const std::string& base = layer.parameter_key();
  if (layer.kind() == k::kConvolution) {
    // Kind and z-in block are part of the name so that layouts of the same parameters under
    // different decisions stay apart.
    const ZInTilingInfo* info = state.ZInTiling(layer);
    if (info == nullptr) return base;
    return absl::StrCat(base, "_scheme_", info->kind, "_z_in_dim_",
                        info->zin_dim);
  }
  if (layer.kind() == k::kDepthwiseConvolution) {
    const DepthwiseRows rows = DepthwiseRowCount(layer, config, options);
    return absl::StrCat(base, "_unroll_", rows.first, "_", rows.second,
                        "_high_bw_", rows.high_bandwidth ? 1 : 0);
  }
  return base;
}

}  // namespace korvex::tiles
