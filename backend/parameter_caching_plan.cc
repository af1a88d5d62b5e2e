/*
 * Decides which layers keep their parameters in tile memory and which rows of which tiles they
 * get. ComputeParameterCachingInfo gives a fresh planner to each loop of a model planned by loop,
 * and one shared planner to the remaining models. A planner measures the candidates' demand in
 * rows, ranks them, and carves rows from per-tile free ranges, in place first and in blocks
 * otherwise. Order matters: free ranges are reset before planning, repacking waits until the last
 * layer is placed, and layers sharing parameters copy their owner's entry last, so that they
 * receive the repacked rows.
 */
#include "backend/parameter_caching_plan.h"

#include <algorithm>
#include <set>
#include <string>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "backend/parameter_packer.h"
#include "model/build/layer_loops.h"
#include "model/graph/graph_loop_analysis.h"
#include "model/graph/vector_like_queries.h"
#include "model/layers/layer_kinds.h"
#include "model/numeric/integer_helpers.h"
#include "support/check.h"
#include "support/logging.h"
#include "support/status_macros.h"
#include "tiles/compile_state/compile_state_queries.h"

namespace korvex::backend {
namespace {

namespace k = layer_kind;
using executable::LayerCachingEntry;
using executable::ParameterCachingInfo;

// The joint plan uses the static kind and plans by loop use the dynamic one. RepackRanges reads
// the kind back from a region's dynamic field.
constexpr int32_t kStaticRange = 0;
constexpr int32_t kDynamicRange = 1;

// Rounds up, so 130 bytes in rows of 64 take 3 rows. The quotient must fit in 32 bits.
int32_t CeilDiv(int64_t a, int64_t b) {
  KORVEX_CHECK(b > 0);
  return static_cast<int32_t>(model::CeilDivide(a, b));
}

// The layout the plan reads: the first per-thread layout of an SFC layer,
// else the layer's packed layout.
const tiles::PackedParameterLayout& PlanLayout(
    const Layer& layer, const tiles::ModelCompileState& compile_target) {
  const tiles::LayerCompileRecord& record = compile_target.Record(layer);
  // A list that is present but empty counts as absent and falls through to the packed layout.
  if (record.thread_parameter_layouts &&
      !record.thread_parameter_layouts->empty()) {
    return record.thread_parameter_layouts->front();
  }
  if (!record.parameter_layout) {
    Fatal(absl::StrCat("Layer ", layer.name(), " has no parameter layout"));
  }
  return *record.parameter_layout;
}

// 1 when the layout's parameters are loaded once.
int32_t LayoutMode(const tiles::PackedParameterLayout& layout) {
  // Counts other than 1 are returned as they are; the callers only compare the result with 1.
  return layout.z_out_block.loading_count;
}

// Whether the sync loop of the graph's first compute node sits outside
// the innermost loop.
bool SyncLoopIsOuter(const tiles::TensorGraph& graph) {
  for (const auto& node : graph.nodes()) {
    if (!node->IsCompute()) continue;
    // Index 0 is the innermost loop, so a sync loop at index 2 gives true and one at index 0 gives
    // false. A node without a sync loop gives false too.
    const std::optional<int> loop =
        node->main_loops.FindLoopWithAttribute(tiles::kSyncSlot);
    return loop.has_value() && *loop != 0;
  }
  Fatal("Tensor graph without a compute node");
}

const tiles::TensorGraph& FirstGraph(
    const Layer& layer, const tiles::ModelCompileState& compile_target) {
  const tiles::LayerCompileRecord& record = compile_target.Record(layer);
  if (record.graphs.empty()) {
    Fatal(absl::StrCat("Layer ", layer.name(), " has no tensor graph"));
  }
  return *record.graphs.front();
}

// Tests for a non-empty output box. Tiles that fail it compute no output, so they get neither
// demand nor an in-place region.
bool BoxIsComplete(const TileInfo& tile) {
  return !tile.output_buffer.slice().box.empty();
}

}  // namespace

// The three pointers must not be null, and what they point at has to outlive the entry. The layer
// list and the admission callback are moved in.
ModelCompileEntry::ModelCompileEntry(
    const CompilerOptions* compiler_options, const LayerGraph* model,
    const tiles::ModelCompileState* compile_target, std::vector<Layer*> layers,
    CachedLayerAdmission admits)
    : compiler_options(CheckNotNull(compiler_options, "compiler_options")),
      model(CheckNotNull(model, "model")),
      compile_target(CheckNotNull(compile_target, "compile_target")),
      layers(std::move(layers)),
      admits(std::move(admits)) {}

// The answer steers several steps: whether demand is worked out for each tile's own output slice,
// whether in-place allocation is tried, how a layer's weight is divided and which priority class a
// convolution gets.
bool HasTileLocalParameters(const Layer& layer,
                            const tiles::ModelCompileState& compile_target) {
  if (layer.kind() != k::kConvolution) return FirstNonPassThroughResult(layer);
  const tiles::LayerCompileRecord& record = compile_target.Record(layer);
  // The set must be exactly {0}. A layer distributed over {0, 1} fails here and can still qualify
  // only through the test below.
  if (model::DistributedDimensions(record.output_distribution) ==
      std::set<int>{0}) {
    return true;
  }
  if (record.output_distribution.NonEmptyPositions().size() == 1) {
    return SyncLoopIsOuter(FirstGraph(layer, compile_target));
  }
  return false;
}

// Higher classes are placed first whatever their weight. A convolution with tile-local parameters
// gets 2 when its sync loop is outside the innermost loop and 1 otherwise; everything else gets 0.
int32_t CachingPriorityClass(const Layer& layer,
                             const tiles::ModelCompileState& compile_target) {
  if (layer.kind() != k::kConvolution ||
      !HasTileLocalParameters(layer, compile_target)) {
    return 0;
  }
  return 1 + (SyncLoopIsOuter(FirstGraph(layer, compile_target)) ? 1 : 0);
}

// Members are initialised in the order the class declares them, so config_ and mesh_caching_ must
// be declared before the members computed from them. The memory that holds the cache decides the
// row size: a narrow memory row with the mesh, else one wide memory access across the tile's
// cells.
ParameterCachingPlanner::ParameterCachingPlanner(const ChipConfig* config,
                                                 CachingRange range)
    : config_(*CheckNotNull(config, "config")),
      ids_(config_),
      tile_rows_(config_.tile_config().tile_rows()),
      tile_columns_(config_.tile_config().tile_columns()),
      range_(range),
      mesh_caching_(config_.interconnect().mesh_enabled()),
      row_bytes_(mesh_caching_
                     ? config_.tile_config().narrow_memory_row_bytes()
                     : config_.tile_config().cells_per_tile() *
                           config_.tile_config().wide_memory_bytes_per_cell()),
      parameter_row_bytes_(config_.scalar_core().parameter_memory_row_bits() /
                           8),
      info_(std::make_unique<ParameterCachingInfo>(ids_, !mesh_caching_)) {
  // The division by 8 above would silently drop leftover bits, giving rows that are too short.
  KORVEX_CHECK(config_.scalar_core().parameter_memory_row_bits() % 8 == 0);
  KORVEX_CHECK(row_bytes_ > 0);
}

// The heap must be empty, and nothing here drains it for good, so a planner is reset once and then
// used for a single plan.
void ParameterCachingPlanner::ResetFreeRanges(int32_t kind) {
  KORVEX_VLOG(3) << absl::StrFormat("[%d, %d]", range_.first, range_.last);
  KORVEX_CHECK(heap_.empty());
  heap_.Reset(tile_rows_, tile_columns_, range_, kind,
              CachingRowAlignment(config_));
}

// The mode filter applies when choosing which layers to plan. It is left out when looking for
// layers that share an owner's parameters, since those follow the owner's entry.
bool ParameterCachingPlanner::IsCandidate(
    const Layer& layer, const tiles::ModelCompileState& compile_target,
    bool with_mode_filter) const {
  const LayerType kind = layer.kind();
  if (!LayerKindHasParameterArray(kind)) return false;
  // Both convolution kinds qualify at once. Constants are ruled out, and other kinds need a result
  // that is not a mere pass-through.
  if (kind != k::kConvolution && kind != k::kDepthwiseConvolution &&
      (kind == k::kConstant || !FirstNonPassThroughResult(layer))) {
    return false;
  }
  if (with_mode_filter && mesh_caching_ && config_.features().mode_17() == 1) {
    return LayoutMode(PlanLayout(layer, compile_target)) == 1;
  }
  return true;
}

// Finds the layer by address, so PlanModelLayers must have registered its model's records first.
// The row check lets callers rely on a non-empty grid.
const LayerTileInfo& ParameterCachingPlanner::TileRecordsOf(
    const Layer& layer) const {
  for (const LayerTileRecords& records : tile_records_) {
    if (records.layer == &layer) {
      KORVEX_CHECK(!records.tiles->rows.empty());
      return *records.tiles;
    }
  }
  Fatal(absl::StrCat("Layer ", layer.name(), " has no tile records"));
}

// Counts the cache rows one z-out block takes: its parameter rows, each widened to whole parameter
// memory rows and then split into cache rows.
int32_t ParameterCachingPlanner::RowsPerBlock(
    const Layer& layer, const tiles::ModelCompileState& compile_target) const {
  const tiles::PackedParameterLayout& layout =
      PlanLayout(layer, compile_target);
  tiles::CheckRowLayout(layout.z_out_block);
  KORVEX_CHECK(model::IsPowerOfTwo(parameter_row_bytes_));
  const int64_t row_layout = model::RangeSize(layout.z_out_block.row_region.x);
  // With 64-byte parameter rows, a width of 100 becomes 128. If cache rows also hold 64 bytes,
  // each counted row then takes 2 of them, so 12 counted rows need 24.
  const int64_t depth = (row_layout + parameter_row_bytes_ - 1) /
                        parameter_row_bytes_ * parameter_row_bytes_;
  // The prolog is counted once, from the layout PlanLayout picks, even when the loop below adds
  // the rows of several threads.
  int64_t count = layout.z_out_block.prolog_rows;
  const tiles::LayerCompileRecord& record = compile_target.Record(layer);
  if (record.thread_parameter_layouts &&
      !record.thread_parameter_layouts->empty()) {
    for (const tiles::PackedParameterLayout& thread :
         *record.thread_parameter_layouts) {
      count += model::RangeSize(thread.z_out_block.row_region.y);
    }
  } else {
    count += layout.z_out_block.parameter_rows;
  }
  return static_cast<int32_t>(count * CeilDiv(depth, row_bytes_));
}

// Gives, by tile id, the rows a tile needs in total and the rows of one block. Tiles without
// output keep {0, 0}.
std::vector<std::pair<int32_t, int32_t>> ParameterCachingPlanner::PerTileDemand(
    const Layer& layer, const tiles::ModelCompileState& compile_target) {
  const int32_t rows = RowsPerBlock(layer, compile_target);
  const int32_t z_block =
      PlanLayout(layer, compile_target).z_out_block.z_out_elements;
  std::vector<std::pair<int32_t, int32_t>> demand(tile_count(), {0, 0});
  for (const auto& row : TileRecordsOf(layer).rows) {
    for (const TileInfo& tile : row) {
      if (!BoxIsComplete(tile)) continue;
      KORVEX_CHECK(tile.y < tile_rows_ && tile.x < tile_columns_);
      // A tile with 40 output channels and blocks of 16 needs 3 blocks; at 6 rows a block that is
      // {18, 6}.
      const int64_t z = tile.output_buffer.slice().box.z.size();
      demand[tile.y * tile_columns_ + tile.x] = {rows * CeilDiv(z, z_block),
                                                 rows};
    }
  }
  return demand;
}

// Expresses the layer as a number of blocks and the rows that must lie together in each. The split
// decides how easily the layer fits into fragmented ranges.
CachingDemand ParameterCachingPlanner::ComputeDemand(
    const Layer& layer, const tiles::ModelCompileState& compile_target) {
  const tiles::PackedParameterLayout& layout =
      PlanLayout(layer, compile_target);
  const int32_t mode = LayoutMode(layout);
  // Here the whole layer is one block: an aligned size of 1000 bytes in 64-byte rows gives 1 block
  // of 16 rows.
  if (tiles::ZFitsConfigLimit(layer, compile_target, /*cached=*/true,
                              /*single_load=*/mode == 1)) {
    const int64_t size =
        AlignParameterSize(layout.Size(), ParameterAlignment(config_, layer));
    return {&layer, 1, CeilDiv(size, row_bytes_)};
  }
  const int32_t blocks = layout.NumZOutBlocks();
  const int32_t rows = RowsPerBlock(layer, compile_target);
  // The total stays the same but the rows may be scattered: 8 blocks of 6 rows become 48 blocks of
  // 1 row.
  if (layer.kind() == k::kConvolution && mode == 1) {
    return {&layer, rows * blocks, 1};
  }
  return {&layer, blocks, rows};
}

// Gives each tile with output its own region, or changes nothing. On success it appends the
// regions and raises allocated_rows_; on failure the caller goes on to blocks.
bool ParameterCachingPlanner::AllocateInPlace(
    const Layer& layer,
    const std::vector<std::pair<int32_t, int32_t>>& per_tile_demand,
    const tiles::ModelCompileState& compile_target, int32_t strategy,
    std::vector<TileCachingRegion>& regions) {
  if (strategy == 2 || !HasTileLocalParameters(layer, compile_target)) {
    return false;
  }
  const LayerTileInfo& records = TileRecordsOf(layer);
  std::vector<FreeRange> table(tile_count());
  // Empties the heap into a table indexed by tile id, since the heap hands out ranges by size and
  // not by tile.
  while (!heap_.empty()) {
    FreeRange range = heap_.PopLargest();
    const executable::TileCoord tile = range.range.tile;
    table[tile.row * tile_columns_ + tile.column] = std::move(range);
  }
  // Checks the tiles before carving from the first one, so a layer that fits on only some of them
  // takes no rows.
  bool fits = true;
  for (const auto& row : records.rows) {
    for (const TileInfo& tile : row) {
      if (!BoxIsComplete(tile)) continue;
      const int32_t index = tile.y * tile_columns_ + tile.x;
      if (table[index].size() < per_tile_demand[index].first) fits = false;
    }
  }
  if (fits) {
    for (const auto& row : records.rows) {
      for (const TileInfo& tile : row) {
        if (!BoxIsComplete(tile)) continue;
        const int32_t index = tile.y * tile_columns_ + tile.x;
        TileCachingRegion carved =
            CarveRows(table[index], per_tile_demand[index].first);
        carved.in_place = true;
        // The carved region carries the tile of its range, while the index came from the tile
        // record. A mismatch would put the parameters on the wrong tile.
        if (carved.tile.row != tile.y || carved.tile.column != tile.x) {
          Fatal(absl::StrCat(
              "In-place range on ", executable::TileCoordToString(carved.tile),
              " for ", executable::TileCoordToString({tile.y, tile.x})));
        }
        KORVEX_VLOG(3) << FreeRangeToString({carved, table[index].alignment});
        allocated_rows_ += static_cast<int32_t>(carved.rows.size());
        regions.push_back(carved);
      }
    }
  }
  // The ranges go back whether or not the layer fitted, because TryCacheLayer expects one range
  // for each tile in the heap.
  for (FreeRange& range : table) heap_.Push(std::move(range));
  return fits;
}

// Adds the entry before asking, because the callback judges the layer from the caching
// information. A refusal removes the entry again; giving back the rows is left to the caller.
bool ParameterCachingPlanner::AddAdmittedLayer(
    const Layer& layer, LayerCachingEntry entry,
    const std::vector<const Layer*>& partners,
    const CachedLayerAdmission& admits) {
  const absl::Status added = info_->AddLayer(layer, std::move(entry));
  if (!added.ok()) Fatal(std::string(added.message()));
  // Without a callback the entry is accepted unasked.
  if (admits == nullptr) return true;
  bool taken = admits(layer, *info_);
  // Partners get their copies once the plan is repacked; asked here, each
  // holds one for the moment of its question.
  for (const Layer* partner : partners) {
    if (!taken) break;
    // A partner that cannot take the copy is skipped and does not count as a refusal.
    if (!info_->CopyLayerFrom(layer, *partner).ok()) continue;
    taken = admits(*partner, *info_);
    // Removed even when the partner accepts: its lasting copy is made by CopyPartnerEntries from
    // the repacked regions.
    info_->RemoveLayer(*partner);
  }
  if (!taken) {
    KORVEX_VLOG(3) << "Layer " << layer.name()
                   << ": code generation does not read this entry; uncached";
    info_->RemoveLayer(layer);
  }
  return taken;
}

// Tries the layer in place, then in blocks, and leaves it uncached if neither is accepted. The
// heap must hold one range per tile, and the layer must have no entry yet.
void ParameterCachingPlanner::TryCacheLayer(
    const CachingDemand& demand, const std::vector<const Layer*>& partners,
    const Parallelism& parallelism,
    const tiles::ModelCompileState& compile_target, int32_t strategy,
    const CachedLayerAdmission& admits) {
  const Layer& layer = *demand.layer;
  KORVEX_CHECK(heap_.size() == static_cast<size_t>(tile_count()));
  KORVEX_CHECK(!info_->FindLayer(layer).ok());
  const int64_t rows = int64_t{demand.block_count} * demand.rows_per_block;
  // Counted before any attempt, so the requested total includes layers that end up uncached.
  requested_rows_ += static_cast<int32_t>(rows);
  // If the largest free range cannot hold a single block, no other range can.
  if (heap_.Largest().size() < demand.rows_per_block) return;
  std::vector<std::pair<int32_t, int32_t>> per_tile;
  if (HasTileLocalParameters(layer, compile_target)) {
    per_tile = PerTileDemand(layer, compile_target);
  } else {
    // Parameters that are not tile-local give every tile the same numbers: the layer's full row
    // count and its rows per block.
    per_tile.assign(tile_count(),
                    {static_cast<int32_t>(rows), demand.rows_per_block});
  }
  const auto entry_of = [&per_tile](std::vector<TileCachingRegion> regions) {
    LayerCachingEntry entry;
    entry.tile_regions = std::move(regions);
    for (const auto& [tile_rows, rows_per_block] : per_tile) {
      entry.rows_per_z_out_block.push_back(rows_per_block);
    }
    return entry;
  };
  // A refused entry gives its rows back as they were.
  const FreeRangeHeap heap_before = heap_;
  const int32_t allocated_before = allocated_rows_;
  const auto roll_back = [&] {
    heap_ = heap_before;
    allocated_rows_ = allocated_before;
  };
  std::vector<TileCachingRegion> regions;
  bool cached = false;
  if (AllocateInPlace(layer, per_tile, compile_target, strategy, regions)) {
    cached =
        AddAdmittedLayer(layer, entry_of(std::move(regions)), partners, admits);
    if (!cached) roll_back();
    // Left over from the move above, the vector has no specified content, and AllocateBlocks must
    // not see stale regions.
    regions.clear();
  }
  // Blocks, where the layer does not fit in place or its code does not
  // read it in place.
  if (!cached) {
    if (!heap_.AllocateBlocks(demand.rows_per_block, demand.block_count,
                              regions, allocated_rows_)) {
      return;
    }
    cached =
        AddAdmittedLayer(layer, entry_of(std::move(regions)), partners, admits);
    if (!cached) {
      roll_back();
      return;
    }
  }
  // An in-place layer is counted once for each group. With 4 groups and 12 rows, the 12 added
  // earlier grow by 36 to 48.
  if (info_->IsInPlace(layer)) {
    requested_rows_ +=
        static_cast<int32_t>((parallelism.group_count() - 1) * rows);
  }
}

// Ranks one model's owners and tries them in turn on the current heap, so successive models in a
// joint plan compete for the rows left by earlier ones.
void ParameterCachingPlanner::PlanModelLayers(
    const CompilerOptions& options,
    const tiles::ModelCompileState& compile_target,
    const std::vector<Layer*>& layers, const CachedLayerAdmission& admits) {
  const Parallelism parallelism(config_, options.parallelism());
  const GraphLoopAnalysis loops = AnalyzeGraphLoops(compile_target.layers());
  // Keeps pointers into the compile state, which must therefore live until repacking, where the
  // records of all planned models are read.
  for (const tiles::LayerTiles& records : compile_target.layer_tile_infos()) {
    tile_records_.push_back({records.layer, &records.info});
  }

  // The candidates' weights, summed per group of layers sharing parameters.
  absl::flat_hash_map<const Layer*, double> weight_of_group;
  // The layers CopyPartnerEntries gives each owner's entry.
  absl::flat_hash_map<const Layer*, std::vector<const Layer*>> partners;
  std::vector<const Layer*> candidates;
  for (const Layer* layer : layers) {
    // Uses the same unfiltered test as CopyPartnerEntries, so admission is asked about layers that
    // could later receive a copy.
    if (layer->parameter_owner() != layer &&
        IsCandidate(*layer, compile_target, /*with_mode_filter=*/false)) {
      partners[layer->parameter_owner()].push_back(layer);
    }
    if (!IsCandidate(*layer, compile_target, /*with_mode_filter=*/true)) {
      continue;
    }
    candidates.push_back(layer);
    // A tile-local layer in a loop, with 4 groups, weighs 1 / 4 * 10 = 2.5. Two plain layers
    // outside loops that share parameters weigh 2 together.
    double weight = 1.0;
    if (HasTileLocalParameters(*layer, compile_target)) {
      weight /= parallelism.group_count();
    }
    const std::optional<int32_t> node = loops.NodeOf(layer);
    if (!node) Fatal(absl::StrCat("Layer ", layer->name(), " not analysed"));
    if (loops.LoopOf(*node) != nullptr) weight *= 10.0;
    weight_of_group[layer->parameter_owner()] += weight;
  }

  struct Ranked {
    CachingDemand demand;
    int32_t priority;
    double weight;
  };
  std::vector<Ranked> ranked;
  for (const Layer* layer : candidates) {
    // A sharing layer has already added its weight to its owner, and only the owner is placed.
    if (layer->parameter_owner() != layer) continue;
    const CachingDemand demand = ComputeDemand(*layer, compile_target);
    if (int64_t{demand.block_count} * demand.rows_per_block == 0) continue;
    ranked.push_back({demand, CachingPriorityClass(*layer, compile_target),
                      weight_of_group[layer]});
  }
  // Priority outranks weight, so class 1 with weight 0.25 precedes class 0 with weight 20. Larger
  // blocks then go first, while long free ranges remain. The stable sort keeps full ties in layer
  // order, so the plan is repeatable.
  std::stable_sort(ranked.begin(), ranked.end(),
                   [](const Ranked& a, const Ranked& b) {
                     if (a.priority != b.priority) {
                       return a.priority > b.priority;
                     }
                     if (a.weight != b.weight) return a.weight > b.weight;
                     if (a.demand.rows_per_block != b.demand.rows_per_block) {
                       return a.demand.rows_per_block > b.demand.rows_per_block;
                     }
                     return a.demand.block_count > b.demand.block_count;
                   });
  const int32_t strategy = options.parameter_caching().placement_strategy();
  const std::vector<const Layer*> no_partners;
  for (const Ranked& entry : ranked) {
    const auto found = partners.find(entry.demand.layer);
    TryCacheLayer(entry.demand,
                  found == partners.end() ? no_partners : found->second,
                  parallelism, compile_target, strategy, admits);
  }
}

// Carves the accepted regions again from fresh ranges, in-place layers first, keeping each
// region's tile and size. Partners must not have entries yet, since only owners are moved here.
absl::Status ParameterCachingPlanner::RepackRanges() {
  const int32_t alignment = CachingRowAlignment(config_);
  // The last row is inclusive: with an alignment of 4, a range ending at row 127 passes and one
  // ending at 126 does not.
  KORVEX_CHECK((int64_t{range_.last} + 1) % alignment == 0);
  std::vector<const Layer*> in_place;
  std::vector<const Layer*> blocks;
  for (const LayerTileRecords& records : tile_records_) {
    const Layer* layer = records.layer;
    if (layer->parameter_owner() != layer) continue;
    if (info_->IsInPlace(*layer)) {
      in_place.push_back(layer);
    } else if (info_->FindLayer(*layer).ok()) {
      blocks.push_back(layer);
    }
  }
  const auto region_count = [&](const Layer* layer) {
    return (*info_->LayerRegion(*layer))->size();
  };
  const auto ends_equal = [&](const Layer* layer) {
    const std::vector<TileCachingRegion>& regions =
        **info_->LayerRegion(*layer);
    return regions.front().rows.size() == regions.back().rows.size();
  };
  // Layers on the most tiles come first, then those whose first and last regions are equally long.
  // An uneven layer carved earlier would leave the tiles with different amounts taken before the
  // next layer.
  std::stable_sort(in_place.begin(), in_place.end(),
                   [&](const Layer* a, const Layer* b) {
                     if (region_count(a) != region_count(b)) {
                       return region_count(a) > region_count(b);
                     }
                     return ends_equal(a) && !ends_equal(b);
                   });
  std::vector<const Layer*> order = std::move(in_place);
  order.insert(order.end(), blocks.begin(), blocks.end());
  if (order.empty()) return absl::OkStatus();

  KORVEX_ASSIGN_OR_RETURN(const std::vector<TileCachingRegion>* first,
                          info_->LayerRegion(*order.front()));
  // One planner has one kind, set at its reset, so the first region speaks for the rest.
  const int32_t kind = first->front().dynamic;
  FreeRangeHeap fresh_heap;
  fresh_heap.Reset(tile_rows_, tile_columns_, range_, kind, alignment);
  // Indexed by tile id.
  std::vector<FreeRange> fresh(tile_count());
  for (const FreeRange& range : fresh_heap.ranges()) {
    fresh[range.range.tile.row * tile_columns_ + range.range.tile.column] =
        range;
  }
  for (const Layer* layer : order) {
    KORVEX_ASSIGN_OR_RETURN(const std::vector<TileCachingRegion>* old_regions,
                            info_->LayerRegion(*layer));
    const bool layer_in_place = info_->IsInPlace(*layer);
    std::vector<TileCachingRegion> regions;
    for (const TileCachingRegion& region : *old_regions) {
      FreeRange& tile_range =
          fresh[region.tile.row * tile_columns_ + region.tile.column];
      TileCachingRegion carved =
          CarveRows(tile_range, static_cast<int32_t>(region.rows.size()));
      carved.in_place = layer_in_place;
      KORVEX_VLOG(3) << FreeRangeToString({carved, alignment});
      regions.push_back(carved);
    }
    KORVEX_RETURN_IF_ERROR(
        info_->UpdateMemoryRegions(*layer, std::move(regions)));
  }
  // Moving regions must not change how much is free: a tile with 100 rows and regions of 30 and 20
  // has 50 left in either order.
  for (const FreeRange& range : heap_.ranges()) {
    const FreeRange& repacked =
        fresh[range.range.tile.row * tile_columns_ + range.range.tile.column];
    if (repacked.size() != range.size()) {
      Fatal(absl::StrCat("Free rows of ",
                         executable::TileCoordToString(range.range.tile),
                         " changed by repacking"));
    }
  }
  return absl::OkStatus();
}

// Runs after RepackRanges; a copy made earlier would keep the old rows while its owner moved.
absl::Status ParameterCachingPlanner::CopyPartnerEntries(
    absl::Span<const ModelCompileEntry> entries) {
  for (const ModelCompileEntry& entry : entries) {
    for (const Layer* layer : entry.layers) {
      if (!IsCandidate(*layer, *entry.compile_target,
                       /*with_mode_filter=*/false)) {
        continue;
      }
      // Here the partner is the owner, the source of the copy, unlike in PlanModelLayers, where
      // partners are the layers that receive it. Owners that stayed uncached give nothing.
      const Layer* partner = layer->parameter_owner();
      if (partner == layer || !info_->FindLayer(*partner).ok()) continue;
      KORVEX_RETURN_IF_ERROR(info_->CopyLayerFrom(*partner, *layer));
    }
  }
  return absl::OkStatus();
}

// Plans several models on one set of free ranges, then records the totals, repacks and copies.
absl::Status ParameterCachingPlanner::PlanModels(
    absl::Span<const ModelCompileEntry> entries) {
  // Disjoint model ranges intersect to an empty range: no rows, not a
  // negative count of them.
  const int32_t capacity = static_cast<int32_t>(
      int64_t{tile_count()} * std::max<int64_t>(0, range_.size()));
  ResetFreeRanges(kStaticRange);
  for (const ModelCompileEntry& entry : entries) {
    const int32_t before = allocated_rows_;
    PlanModelLayers(*entry.compiler_options, *entry.compile_target,
                    entry.layers, entry.admits);
    // Set once per model, from its first entry. With 1000 rows in total, 200 allocated before and
    // 350 after, the model used 150 rows and 650 remain, both stored as bytes.
    if (!info_->FindModel(*entry.model).ok()) {
      info_->SetModel(*entry.model,
                      {(allocated_rows_ - before) * row_bytes_,
                       (capacity - allocated_rows_) * row_bytes_});
    }
  }
  info_->set_capacity_rows(capacity);
  info_->set_requested_rows(requested_rows_);
  info_->set_allocated_rows(allocated_rows_);
  KORVEX_RETURN_IF_ERROR(RepackRanges());
  return CopyPartnerEntries(entries);
}

namespace {

// The layers of one model's loops, per loop in the order the loops first
// appear.
std::vector<std::vector<Layer*>> LoopGroups(const ModelCompileEntry& entry) {
  const tiles::ModelCompileState& target = *entry.compile_target;
  // The analysis below covers only layers with tile records, in the compile state's order.
  absl::flat_hash_set<const Layer*> with_records;
  for (const tiles::LayerTiles& records : target.layer_tile_infos()) {
    with_records.insert(records.layer);
  }
  std::vector<Layer*> listed;
  bool has_block_entrance = false;
  for (Layer* layer : target.layers()) {
    if (!with_records.contains(layer)) continue;
    listed.push_back(layer);
    has_block_entrance |= layer->kind() == k::kBlockEntrance;
  }
  std::optional<GraphLoopAnalysis> graph_loops;
  std::optional<LayerLoops> layer_loops;
  // Block entrances call for the graph analysis; other models use the layer loops. Exactly one of
  // the two is filled, and the grouping below relies on that.
  if (has_block_entrance) {
    graph_loops.emplace(AnalyzeGraphLoops(listed));
  } else {
    layer_loops.emplace(listed);
  }
  std::vector<std::vector<Layer*>> groups;
  absl::flat_hash_map<const void*, size_t> group_of_key;
  for (Layer* layer : entry.layers) {
    // The loop object or the loop's header layer serves as identity. The address is only compared,
    // and the analysis stays alive until the groups are complete.
    const void* key = nullptr;
    if (graph_loops) {
      const std::optional<int32_t> node = graph_loops->NodeOf(layer);
      if (!node) Fatal(absl::StrCat("Layer ", layer->name(), " not analysed"));
      const GraphLoop* loop = graph_loops->LoopOf(*node);
      if (loop != nullptr) key = loop;
    } else if (layer_loops->InLoop(layer)) {
      key = layer_loops->HeaderOf(layer);
    }
    // A layer outside the loops joins no group, so planning by loop leaves it uncached.
    if (key == nullptr) {
      KORVEX_VLOG(3) << "Ignoring layer " << layer->name() << ": not in a loop";
      continue;
    }
    // The map stores positions rather than references, because adding a group can move the
    // vector's elements.
    const auto [it, added] = group_of_key.try_emplace(key, groups.size());
    if (added) groups.emplace_back();
    groups[it->second].push_back(layer);
  }
  return groups;
}

}  // namespace

// Merges the plans by loop with one joint plan of the remaining models. An error in any step
// abandons the whole result.
absl::StatusOr<std::unique_ptr<ParameterCachingInfo>>
ComputeParameterCachingInfo(const ChipConfig& config, CachingRange range,
                            absl::Span<const ModelCompileEntry> entries) {
  auto info = std::make_unique<ParameterCachingInfo>(
      isa::IdManager(config), !config.interconnect().mesh_enabled());
  std::vector<ModelCompileEntry> joint;
  for (const ModelCompileEntry& entry : entries) {
    if (!entry.compiler_options->parameter_caching().plan_by_loop()) {
      joint.push_back(entry);
      continue;
    }
    for (std::vector<Layer*>& group : LoopGroups(entry)) {
      // A new planner starts again with the full range, so different loops may be given the same
      // rows.
      ParameterCachingPlanner planner(&config, range);
      const ModelCompileEntry loop_entry(entry.compiler_options, entry.model,
                                         entry.compile_target, std::move(group),
                                         entry.admits);
      // Planning by loop calls the steps itself instead of PlanModels, which would reset to the
      // static kind and record totals.
      planner.ResetFreeRanges(kDynamicRange);
      planner.PlanModelLayers(*loop_entry.compiler_options,
                              *loop_entry.compile_target, loop_entry.layers,
                              loop_entry.admits);
      KORVEX_RETURN_IF_ERROR(planner.RepackRanges());
      KORVEX_RETURN_IF_ERROR(planner.CopyPartnerEntries({&loop_entry, 1}));
      KORVEX_RETURN_IF_ERROR(info->MergeFrom(&planner.info(), false));
    }
  }
  // Runs even when no model is left for it; PlanModels then still sets the capacity, with zero
  // rows requested and allocated.
  ParameterCachingPlanner planner(&config, range);
  KORVEX_RETURN_IF_ERROR(planner.PlanModels(joint));
  KORVEX_RETURN_IF_ERROR(info->MergeFrom(&planner.info(), true));
  return info;
}

}  // namespace korvex::backend
