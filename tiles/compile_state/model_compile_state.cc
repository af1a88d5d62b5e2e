/*
 * Stores what the compiler decides for each layer and finds the memory buffers of a tile from an
 * allocation id. Layers are keyed by address, so callers must pass the same Layer objects the
 * state was built with, and these must outlive it. A buffer lookup goes from the id to its layer
 * and buffer kind, from the layer to its tile records, and from row and column to the tile that
 * holds the buffer. Ids have to be mapped and tile records filled before that; a gap on the way is
 * fatal, while ZInTiling and FindTileInfo return null.
 */
#include "tiles/compile_state/model_compile_state.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "loops/compute/compute_loops.h"
#include "model/layers/layer_data_types.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::tiles {

std::string ZInTilingInfoToString(const ZInTilingInfo& info) {
  return absl::StrFormat(
      "ZInTilingInfo: %d, zin dim %d, loading count %d, partial sum rows %d, "
      "double buffer %d, restream from host %d",
      info.kind, info.zin_dim, info.loading_count, info.partial_sum_rows,
      info.double_buffer, info.restream_from_host);
}

ModelCompileState::ModelCompileState(const std::vector<Layer*>& layers,
                                     const ChipConfig& config,
                                     const CompilerOptions* options)
    : layers_(layers),
      config_(config),
      options_(CheckNotNull(options, "compiler_options")) {
  // A positive option overrides the chip's size; 0 or less falls back to it.
  const int32_t option = options_->narrow_memory_bytes();
  narrow_memory_size_ =
      option > 0 ? option : config_.tile_config().narrow_memory_bytes();
  for (const Layer* layer : layers_) {
    // The subscript creates the record, so Record() finds one for every layer given here, even if
    // nothing is stored in it later.
    LayerCompileRecord& record = records_[layer];
    if (layer->kind() == layer_kind::kOutputShard) {
      record.output_shard = OutputShardRecord();
    }
  }
}

bool ModelCompileState::IsFitterSelectedLayer(const Layer& layer) const {
  return fitter_selected_.contains(&layer);
}

LayerCompileRecord& ModelCompileState::Record(const Layer& layer) {
  // Using `find` instead of the subscript keeps an unknown layer from silently gaining an empty
  // record.
  auto it = records_.find(&layer);
  KORVEX_CHECK(it != records_.end());
  return it->second;
}

const LayerCompileRecord& ModelCompileState::Record(const Layer& layer) const {
  auto it = records_.find(&layer);
  KORVEX_CHECK(it != records_.end());
  return it->second;
}

void ModelCompileState::SetOutputDistribution(
    const Layer& layer, const model::TensorDistribution& distribution) {
  KORVEX_VLOG(5) << absl::StrFormat("Output distribution for %s: %s",
                                    layer.name(),
                                    model::DistributionToString(distribution));
  Record(layer).output_distribution = distribution;
}

void ModelCompileState::AddLayerGraph(const Layer& layer,
                                      std::unique_ptr<TensorGraph> graph) {
  // Graphs keep the order in which they are added, which is the order the block queries and dumps
  // walk them in.
  Record(layer).graphs.push_back(std::move(graph));
}

void ModelCompileState::SetParameterLayout(
    const Layer& layer, const PackedParameterLayout& layout) {
  Record(layer).parameter_layout = layout;
}

void ModelCompileState::SetThreadParameterLayouts(
    const Layer& layer, const std::vector<PackedParameterLayout>& layouts) {
  Record(layer).thread_parameter_layouts = layouts;
}

void ModelCompileState::SelectForCellGroups(const Layer& layer) {
  fitter_selected_.insert(&layer);
}

// Null means no decision was stored. The pointer leads into the map, so read it before
// SetZInTiling changes the entry.
const ZInTilingInfo* ModelCompileState::ZInTiling(const Layer& layer) const {
  auto it = z_in_tiling_.find(&layer);
  return it == z_in_tiling_.end() ? nullptr : &it->second;
}

void ModelCompileState::SetZInTiling(const Layer& layer,
                                     const ZInTilingInfo& info) {
  z_in_tiling_[&layer] = info;
}

void ModelCompileState::SetOutputLayerFit(const Layer& layer,
                                          const OutputLayerFit& fit) {
  output_layer_fits_[&layer] = fit;
}

void ModelCompileState::MapNarrowAllocationId(int32_t id, const Layer& layer,
                                              NarrowMemoryBufferKind kind) {
  // Ids must have been issued already: with a count of 3, 0 to 2 pass.
  KORVEX_CHECK(id >= 0 && id < allocation_id_count_);
  // An existing entry makes emplace report false, so mapping an id twice is fatal.
  KORVEX_CHECK(
      narrow_allocation_ids_.emplace(id, NarrowAllocation{&layer, kind})
          .second);
  KORVEX_VLOG(4) << absl::StrFormat(
      "Mapping allocation id: %d -> layer %s, NM type %s", id, layer.name(),
      NarrowMemoryBufferKindName(kind));
}

void ModelCompileState::MapWideAllocationId(int32_t id, const Layer& layer,
                                            WideMemoryBufferKind kind) {
  KORVEX_CHECK(id >= 0 && id < allocation_id_count_);
  KORVEX_CHECK(
      wide_allocation_ids_.emplace(id, WideAllocation{&layer, kind}).second);
  KORVEX_VLOG(4) << absl::StrFormat(
      "Mapping allocation id: %d -> layer %s, WM type %s", id, layer.name(),
      WideMemoryBufferKindName(kind));
}

const NarrowAllocation& ModelCompileState::EntryById(int32_t id) const {
  auto it = narrow_allocation_ids_.find(id);
  KORVEX_CHECK(it != narrow_allocation_ids_.end());
  return it->second;
}

const WideAllocation& ModelCompileState::WideEntryById(int32_t id) const {
  auto it = wide_allocation_ids_.find(id);
  KORVEX_CHECK(it != wide_allocation_ids_.end());
  return it->second;
}

const LayerTileInfo* ModelCompileState::FindTileInfo(const Layer& layer) const {
  // The index from layer to position is filled on the first lookup, although the method is const,
  // and is not rebuilt here while it has entries. Code that changes `layer_tile_infos_` afterwards
  // has to clear it. With duplicate layers try_emplace keeps the first position.
  if (tile_info_positions_.empty()) {
    for (size_t i = 0; i < layer_tile_infos_.size(); ++i) {
      tile_info_positions_.try_emplace(layer_tile_infos_[i].layer, i);
    }
  }
  const auto position = tile_info_positions_.find(&layer);
  if (position == tile_info_positions_.end()) return nullptr;
  return &layer_tile_infos_[position->second].info;
}

const LayerTileInfo& ModelCompileState::TileInfoOf(const Layer& layer) const {
  const LayerTileInfo* info = FindTileInfo(layer);
  if (info == nullptr) {
    Fatal(absl::StrCat("no tile records for ", layer.name()));
  }
  return *info;
}

namespace {

const TileInfo& TileAt(const LayerTileInfo& info, int32_t row, int32_t column) {
  // The row is checked before it selects the vector whose length bounds the column, so rows may
  // differ in length.
  KORVEX_CHECK(row >= 0 && row < static_cast<int32_t>(info.rows.size()));
  const std::vector<TileInfo>& tiles = info.rows[row];
  KORVEX_CHECK(column >= 0 && column < static_cast<int32_t>(tiles.size()));
  return tiles[column];
}

}  // namespace

const model::MemoryBuffer& ModelCompileState::NarrowBufferForTile(
    int32_t id, int32_t row, int32_t column) const {
  const NarrowAllocation& entry = EntryById(id);
  const TileInfo& tile = TileAt(TileInfoOf(*entry.layer), row, column);
  if (entry.kind == NarrowMemoryBufferKind::kLayerOutputBuffer) {
    return tile.output_buffer;
  }
  auto it = tile.narrow_buffers.find(entry.kind);
  if (it == tile.narrow_buffers.end()) {
    Fatal(
        absl::StrCat("no ", NarrowMemoryBufferKindName(entry.kind), " buffer"));
  }
  return it->second;
}

const model::TensorMemoryBuffer& ModelCompileState::WideBufferForTile(
    int32_t id, int32_t row, int32_t column) const {
  const WideAllocation& entry = WideEntryById(id);
  const TileInfo& tile = TileAt(TileInfoOf(*entry.layer), row, column);
  auto it = tile.wide_buffers.find(entry.kind);
  // A kind can have several wide buffers; the first is returned, and an empty list counts as
  // missing since front() on it would be undefined.
  if (it == tile.wide_buffers.end() || it->second.empty()) {
    Fatal(absl::StrCat("no ", WideMemoryBufferKindName(entry.kind), " buffer"));
  }
  return it->second.front();
}

int32_t ModelCompileState::ValueForLayer(const Layer& layer) const {
  // A decision's z-in block is returned as it stands, without rounding.
  if (const ZInTilingInfo* info = ZInTiling(layer)) return info->zin_dim;
  const TileArrayConfig& tiles = config_.tile_config();
  // The word grows with the group: a 32-bit element group gives 4 bytes for one cell and 16 for a
  // group of four.
  const int32_t word_bytes =
      (IsFitterSelectedLayer(layer) ? tiles.cells_per_group() : 1) *
      (tiles.element_group_bits() / 8);
  const int32_t element_bytes = LayerInputElementBytes(layer, 0);
  KORVEX_CHECK(word_bytes % element_bytes == 0);
  const int32_t k = word_bytes / element_bytes;
  const int32_t depth =
      static_cast<int32_t>(model::RangeSize(layer.InputShape(0).z));
  // Rounds the depth up to whole words. With k = 4, a depth of 6 gives 6 + 4 - 2 = 8; a depth of 8
  // is returned directly, as the formula would make it 12.
  return depth % k == 0 ? depth : depth + k - depth % k;
}

std::string PrintLayerList(const ModelCompileState& state) {
  std::string text;
  // A layer without graphs still gets its heading line.
  for (const Layer* layer : state.layers()) {
    absl::StrAppendFormat(&text, "  Layer %s: \n", layer->name());
    for (const auto& graph : state.Record(*layer).graphs) {
      absl::StrAppendFormat(&text, "    %s\n", graph->name());
    }
  }
  return text + "\n";
}

void DumpTensorGraphs(const ModelCompileState& state, const std::string& title,
                      int verbosity) {
  // Leaves before walking the graphs when this verbosity is off.
  if (!VerboseEnabled(verbosity)) return;
  KORVEX_VLOG(verbosity) << title;
  for (const Layer* layer : state.layers()) {
    for (const auto& graph : state.Record(*layer).graphs) {
      LogTensorGraph(*graph, verbosity);
    }
  }
}

}  // namespace korvex::tiles
