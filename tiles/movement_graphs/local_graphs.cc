/*
 * Builds three graphs whose moves start and end on the same tile. Each builder checks that both
 * distributions are valid, walks the tiles, adds the source piece as a narrow-memory object and
 * then the move towards the target piece, so sources go in before what is made from them. All
 * pieces of a tile share the one memory offset its distribution gives that tile. Data already in
 * place is left out of the duplicate graph but kept as an in-place move in the relay copy. The
 * caller owns the returned graph.
 */
#include "tiles/movement_graphs/local_graphs.h"

#include <vector>

#include "absl/strings/str_cat.h"
#include "redistribution/step_support.h"
#include "support/check.h"
#include "support/logging.h"
#include "tiles/movement_graphs/graph_support.h"
#include "tiles/tensor_graph/object_helpers.h"
#include "tiles/tensor_graph/tile_moves.h"

namespace korvex::tiles {
namespace {

using model::Region;
using model::TensorDistribution;
using model::TilePosition;

// Compares the layouts alone, not the ranges covered, so both callers match or intersect the
// ranges first.
bool SameBoxBounds(const Region& a, const Region& b) {
  return a.box.intervals == b.box.intervals;
}

}  // namespace

std::unique_ptr<TensorGraph> BuildDuplicateGraph(
    const std::string& name, int32_t element_bytes,
    const TensorDistribution& source, const TensorDistribution& target) {
  KORVEX_CHECK(model::DistributionIsValid(source) &&
               model::DistributionIsValid(target));
  auto graph = std::make_unique<TensorGraph>(name);
  for (const TilePosition& p : source.pieces.Positions()) {
    if (target.pieces.At(p).empty()) continue;
    const Region& t = OnlyRegionAt(target, p);
    const Region& s = OnlyRegionAt(source, p);
    const int32_t s_off = source.memory_offsets.At(p);
    const int32_t t_off = target.memory_offsets.At(p);
    // A tile is skipped only when allocation, ranges, box and offset all agree. With equal ranges
    // and boxes in one allocation, offsets 64 and 64 need no move, while 64 and 128 still get one.
    if (SameAllocation(source, target) && RangesOnly(s) == RangesOnly(t)) {
      KORVEX_CHECK(HasDenseLayout(s) && HasDenseLayout(t));
      if (SameBoxBounds(s, t) && s_off == t_off) continue;
    }
    graph->AddObject(element_bytes, s,
                     TileLocation(p, kNarrowMemoryType, s_off));
    // This call is handed no source piece, which is why the source object has to be in the graph
    // by now.
    AddMoveObjects(*graph, t, TileLocation(p, kNarrowMemoryType, t_off));
  }
  graph->RemoveUnusedObjects();
  LogGraph(*graph, "Create NM->NM broadcast graph", 10);
  return graph;
}

std::unique_ptr<TensorGraph> BuildUnpadGraph(const std::string& name,
                                             int32_t element_bytes,
                                             const TensorDistribution& source,
                                             const TensorDistribution& target) {
  KORVEX_CHECK(model::DistributionIsValid(source) &&
               model::DistributionIsValid(target));
  CheckSameTileRegions(source, target);
  auto graph = std::make_unique<TensorGraph>(name);
  for (const TilePosition& p : target.NonEmptyPositions()) {
    const std::vector<Region>& sources = source.pieces.At(p);
    const std::vector<Region>& targets = target.pieces.At(p);
    // Pieces are paired by index, so a surplus on either side is fatal. Tiles the target leaves
    // empty are not visited, and their source pieces are not counted.
    if (sources.size() != targets.size()) {
      Fatal(absl::StrCat(sources.size(), " source pieces for ", targets.size(),
                         " target pieces"));
    }
    const int32_t s_off = source.memory_offsets.At(p);
    const int32_t t_off = target.memory_offsets.At(p);
    for (size_t i = 0; i < targets.size(); ++i) {
      // The object is added with a dense form of the source piece, while the pattern move below
      // still gets the piece with its own layout.
      graph->AddObject(element_bytes, model::DenseRegion(sources[i]),
                       TileLocation(p, kNarrowMemoryType, s_off));
      AddPatternMove(*graph, sources[i], targets[i],
                     TileLocation(p, kNarrowMemoryType, t_off));
    }
  }
  graph->RemoveUnusedObjects();
  LogGraph(*graph, "Unpad graph", 9);
  return graph;
}

std::unique_ptr<TensorGraph> BuildWideRelayCopyGraph(
    const std::string& name, int32_t element_bytes,
    const TensorDistribution& source, const TensorDistribution& target,
    std::optional<int32_t> wide_relay_id) {
  KORVEX_CHECK(model::DistributionIsValid(source) &&
               model::DistributionIsValid(target));
  CheckSameTileRegions(source, target);
  KORVEX_VLOG(10) << model::DistributionToString(source)
                  << model::DistributionToString(target);
  auto graph = std::make_unique<TensorGraph>(name);
  for (const TilePosition& p : target.NonEmptyPositions()) {
    const int32_t s_off = source.memory_offsets.At(p);
    const int32_t t_off = target.memory_offsets.At(p);
    for (const Region& w : source.pieces.At(p)) {
      for (const Region& t : target.pieces.At(p)) {
        // Pieces are matched by overlap, not by index: two source and two target pieces on a tile
        // can give up to four copies, each carrying only the shared part.
        const std::optional<Region> part = PieceOverlap(w, t);
        if (!part) continue;
        const int32_t from =
            graph
                ->AddObject(element_bytes, model::DenseRegion(w),
                            TileLocation(p, kNarrowMemoryType, s_off))
                ->id();
        const bool same_allocation = SameAllocation(source, target);
        if (same_allocation) {
          KORVEX_CHECK(HasDenseLayout(w) && HasDenseLayout(t));
        }
        // The in-place case still records a move, so the graph shows where the target's data comes
        // from; only the marking tells it from a real copy.
        if (same_allocation && SameBoxBounds(w, t) && t_off == s_off) {
          BuildTileMoveNode(*graph, from, WithBox(*part, t.box),
                            TileLocation(p, kNarrowMemoryType, t_off));
          LastMove(*graph).SetInPlace();
          continue;
        }
        // The first hop packs just the overlap, with a strided box made for that part, at address
        // 0 of wide memory.
        BuildTileMoveNode(*graph, from,
                          WithBox(*part, model::MakeStridedBox(*part)),
                          TileLocation(p, kWideMoveMemoryType, 0, /*unit=*/0));
        // Read the id before CloneObject runs, while the relay is still the last object added. The
        // relay is used even when the caller gives no id; its allocation is then left unset.
        const int32_t relay = LastObjectId(*graph);
        graph->ObjectById(relay).allocation_id = wide_relay_id;
        KORVEX_CHECK(HasDenseLayout(t));
        // The second hop takes the whole target piece's box, so a partial overlap is laid out by
        // the target's strides and not by the relay's.
        CloneObject(*graph, relay, t.box,
                    TileLocation(p, kNarrowMemoryType, t_off));
      }
    }
  }
  LogGraph(*graph, "copy activation with wide relay", 10);
  return graph;
}

}  // namespace korvex::tiles
