#include "tiles/movement_graphs/migration_graph.h"

#include <algorithm>
#include <vector>

#include "absl/strings/str_format.h"
#include "model/shapes/distribution_transforms.h"
#include "redistribution/step_support.h"
#include "support/check.h"
#include "support/logging.h"
#include "tiles/movement_graphs/graph_support.h"
#include "tiles/movement_graphs/wide_relay_checks.h"
#include "tiles/tensor_graph/object_helpers.h"
#include "tiles/tensor_graph/tile_moves.h"

namespace korvex::tiles {
namespace {

using model::Region;
using model::TensorDistribution;
using model::TilePosition;

// The tiles searched for a target tile's data, one pass each: the tile and
// westward, eastward, northward, southward.
std::vector<TilePosition> CandidateSourceTiles(int pass, const TilePosition& p,
                                               const model::Region2D& tiles) {
  const model::Interval rows = model::RangeHullInterval(tiles.y);
  const model::Interval columns = model::RangeHullInterval(tiles.x);
  std::vector<TilePosition> order;
  switch (pass) {
    case 0:
      for (int32_t x = p.second; x >= columns.first; --x) {
        order.emplace_back(p.first, x);
      }
      break;
    case 1:
      for (int32_t x = p.second + 1; x <= columns.last; ++x) {
        order.emplace_back(p.first, x);
      }
      break;
    case 2:
      for (int32_t y = p.first - 1; y >= rows.first; --y) {
        order.emplace_back(y, p.second);
      }
      break;
    default:
      for (int32_t y = p.first + 1; y <= rows.last; ++y) {
        order.emplace_back(y, p.second);
      }
      break;
  }
  return order;
}

// What is left of the pieces outside each of `covered`, taken away one after
// another, each part keeping the layout of the piece it comes from. Taking a
// region away changes only the pieces it touches, so each piece meets the
// regions on its own, and one that none reaches is kept without a copy: a
// slice may be left in thousands of pieces, which a pass over the whole list
// per region copied every time.
std::vector<Region> SubtractKeepingLayouts(std::vector<Region> pieces,
                                           const std::vector<Region>& covered) {
  std::vector<Region> left;
  left.reserve(pieces.size());
  for (Region& piece : pieces) {
    const bool touched = std::any_of(
        covered.begin(), covered.end(),
        [&](const Region& q) { return model::RegionHullsOverlap(piece, q); });
    if (!touched) {
      left.push_back(std::move(piece));
      continue;
    }
    std::vector<Region> parts = {piece};
    for (const Region& q : covered) {
      parts = model::SubtractRegionFromList(parts, q);
      for (Region& part : parts) part.box = piece.box;
    }
    for (Region& part : parts) left.push_back(std::move(part));
  }
  return left;
}

struct Migration {
  const TensorDistribution& source;
  int32_t element_bytes;
  int32_t word_bytes;
  std::optional<int32_t> wide_relay_id;
  TensorGraph& graph;
};

// Covers what is left of the slice from the source pieces of one pass's
// candidate tiles.
void MigrateTargetSlice(const Migration& m, int pass,
                        const TileObjectGrid& targets,
                        TensorDistribution& slice) {
  for (const TilePosition& p : slice.pieces.Positions()) {
    std::vector<Region>& wanted = slice.pieces.At(p);
    if (wanted.empty()) continue;
    const int32_t t_off = slice.memory_offsets.At(p);
    for (const TilePosition& o :
         CandidateSourceTiles(pass, p, m.source.pieces.region())) {
      if (wanted.empty()) break;
      const int32_t s_off = m.source.memory_offsets.At(o);
      const bool cross_tile = o != p;
      for (const Region& w : m.source.pieces.At(o)) {
        KORVEX_CHECK(model::RegionIsValid(w) && w.box.is_set());
        std::vector<Region> overlaps;
        for (const Region& e : wanted) {
          const std::optional<Region> common = PieceOverlap(w, e);
          if (!common) continue;
          KORVEX_CHECK(HasDenseLayout(e));
          overlaps.push_back(WithBox(*common, e.box));
        }
        for (const Region& q : overlaps) {
          const int32_t target_id = targets.At(p);
          const TensorGraphObject& target = m.graph.ObjectById(target_id);
          // The relay takes only dense pieces: a source piece that shares
          // its rows with others (a reshaped view of a tile's batches, say)
          // goes by a plain move, which walks any strides.
          const bool relay =
              m.wide_relay_id && !cross_tile && HasDenseLayout(w) &&
              HasDenseLayout(target.region) &&
              WideRelayCopyFits(q, m.element_bytes, m.word_bytes, s_off, w.box,
                                target.location.address, target.region.box);
          const bool in_place =
              !cross_tile && SameAllocation(m.source, slice) &&
              w.box.intervals == q.box.intervals && s_off == t_off;
          const int32_t from =
              m.graph
                  .AddObject(m.element_bytes, WithBox(RangesOnly(q), w.box),
                             TileLocation(o, kNarrowMemoryType, s_off))
                  ->id();
          if (in_place || !relay) {
            AddMoveFromObject(m.graph, from, target_id);
            if (in_place) LastMove(m.graph).SetInPlace();
          } else {
            BuildTileMoveNode(
                m.graph, from, WithBox(RangesOnly(q), model::MakeStridedBox(q)),
                TileLocation(o, kWideMoveMemoryType, 0, /*unit=*/0));
            TensorGraphObject& relayed =
                m.graph.ObjectById(LastObjectId(m.graph));
            relayed.allocation_id = m.wide_relay_id;
            AddMoveFromObject(m.graph, relayed.id(), target_id);
          }
        }
        if (!overlaps.empty()) {
          wanted = SubtractKeepingLayouts(std::move(wanted), overlaps);
        }
        if (wanted.empty()) break;
      }
    }
  }
}

}  // namespace

std::unique_ptr<TensorGraph> BuildTensorMigrationGraph(
    const std::string& name, int32_t element_bytes,
    const TensorDistribution& source, const TensorDistribution& target,
    const std::optional<model::TileGrid<model::Interval>>& relay_ranges,
    std::optional<int32_t> wide_relay_id, const ChipConfig& config) {
  KORVEX_CHECK(model::DistributionIsValid(source) &&
               model::DistributionIsValid(target));
  CheckSameTileRegions(source, target);
  KORVEX_VLOG(9) << model::DistributionToString(source)
                 << model::DistributionToString(target);
  auto graph = std::make_unique<TensorGraph>(name);
  graph->link_staging_ranges = relay_ranges;
  const model::Region2D& tiles = source.pieces.region();
  size_t slices = 0;
  for (const TilePosition& p : source.pieces.Positions()) {
    slices = std::max(slices, target.pieces.At(p).size());
  }
  const Migration migration{source, element_bytes, NarrowWordBytes(config),
                            wide_relay_id, *graph};
  for (size_t i = 0; i < slices; ++i) {
    TensorDistribution slice(tiles);
    slice.allocation_id = target.allocation_id;
    TileObjectGrid targets(tiles);
    for (const TilePosition& p : source.pieces.Positions()) {
      const std::vector<Region>& list = target.pieces.At(p);
      if (list.size() <= i) continue;
      slice.pieces.At(p) = {list[i]};
      slice.memory_offsets.At(p) = target.memory_offsets.At(p);
      targets.Set(p, AddPieceObject(*graph, element_bytes, target, p, list[i]));
    }
    KORVEX_VLOG(9) << absl::StrFormat(
        "Target slice index %d: target distribution %s", i,
        model::DistributionToString(slice));
    for (int pass = 0; pass < 4; ++pass) {
      MigrateTargetSlice(migration, pass, targets, slice);
      KORVEX_VLOG(9) << model::DistributionToString(slice);
    }
    if (!model::AllTilesEmpty(slice)) {
      Fatal(absl::StrFormat("Failed to build tensor migrations for %s: %s",
                            graph->name(), model::DistributionToString(slice)));
    }
  }
  graph->RemoveUnusedObjects();
  LogGraph(*graph, "Tensor migration graph", 9);
  return graph;
}

}  // namespace korvex::tiles
