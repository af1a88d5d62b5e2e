/*
 * Builds two kinds of graph in which a source piece is first copied to a staging object that is
 * bound to no tile and then taken up by the receiving tiles. A broadcast hands one common part to
 * its receivers, while a ring scatter brings the whole piece to each participating tile, which
 * then cuts out its share. Both rely on at most one piece per tile, checked at the start, and
 * create the target objects before any move. The helpers append to the graph and later steps pick
 * up the last object or move, so the order of calls matters.
 */
#include "tiles/movement_graphs/staging_graphs.h"

#include <set>
#include <vector>

#include "absl/strings/str_join.h"
#include "model/shapes/redistribution_checks.h"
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

void CheckStagingInputs(const TensorDistribution& source,
                        const TensorDistribution& target) {
  KORVEX_CHECK(model::DistributionIsValid(source) &&
               model::DistributionIsValid(target));
  CheckSameTileRegions(source, target);
  KORVEX_CHECK(model::DistributionHasAtMostOnePiecePerTile(source) &&
               model::DistributionHasAtMostOnePiecePerTile(target));
}

// Gives each tile with target data one object, so several sources that feed a tile all write into
// the same one. Tiles without a target piece get no entry, and callers look up only tiles they
// know to hold one.
TileObjectGrid AddTargetObjects(TensorGraph& graph, int32_t element_bytes,
                                const TensorDistribution& target) {
  TileObjectGrid targets(target.pieces.region());
  for (const TilePosition& p : target.NonEmptyPositions()) {
    targets.Set(p, AddPieceObject(graph, element_bytes, target, p,
                                  target.pieces.At(p).front()));
  }
  return targets;
}

// The outermost loop of the last move's writer carries the ring marker.
void MarkOutermostLoop(TensorGraph& graph) {
  TensorGraphMove& move = LastMove(graph);
  KORVEX_CHECK(!move.outputs.empty());
  TensorTraversalLoops& loops = move.outputs.front().loops;
  KORVEX_CHECK(loops.size() > 0);
  // Loops are stored from the innermost outwards, so the last is the outermost; the size check
  // above keeps the index from becoming -1.
  Loop& outermost = loops.At(loops.size() - 1);
  outermost.name += ".outermost";
  outermost.MarkOutermost();
}

}  // namespace

std::unique_ptr<TensorGraph> BuildBroadcastGraph(
    const std::string& name, int32_t element_bytes,
    const TensorDistribution& source, const TensorDistribution& target,
    const ChipConfig& config) {
  CheckStagingInputs(source, target);
  KORVEX_VLOG(9) << model::DistributionToString(source)
                 << model::DistributionToString(target);
  auto graph = std::make_unique<TensorGraph>(name);
  const std::set<int> split = model::DistributedDimensions(source);
  // An explicit order is set only for a source split along dimension 0 and no other; it comes out
  // as 0, 1, 2, 3. Any other split leaves the graph's order untouched.
  if (split == std::set<int>{0}) {
    std::vector<int32_t> order(split.begin(), split.end());
    for (int d = 0; d < 4; ++d) {
      if (split.count(d) == 0) order.push_back(d);
    }
    KORVEX_VLOG(9) << "  dimension traversal order: "
                   << absl::StrJoin(order, " ");
    graph->dimension_order = order;
  }
  const TileObjectGrid targets =
      AddTargetObjects(*graph, element_bytes, target);
  const int32_t staging_memory = RingMemoryType(config);
  for (const TilePosition& q : source.NonEmptyPositions()) {
    const Region& v = source.pieces.At(q).front();
    const int32_t from = AddPieceObject(*graph, element_bytes, source, q, v);
    std::vector<TilePosition> fed;
    std::optional<Region> common;
    for (const TilePosition& r : target.NonEmptyPositions()) {
      const std::optional<Region> part =
          PieceOverlap(v, target.pieces.At(r).front());
      if (!part) continue;
      fed.push_back(r);
      if (!common) {
        common = part;
      } else if (!(*common == *part)) {
        Fatal(model::RegionCheckMessage("broadcast parts", *common, *part));
      }
    }
    // Without a receiver there is no common part to dereference below. The source object added
    // above then has no move, and the cleanup at the end can remove it.
    if (fed.empty()) continue;
    KORVEX_CHECK(HasDenseLayout(v));
    // The part keeps the box of the full source piece, so it is read with that piece's strides
    // even where it is smaller.
    BuildTileMoveNode(*graph, from, WithBox(*common, v.box),
                      FreeLocation(staging_memory));
    const int32_t staged = LastObjectId(*graph);
    // One node fills the staged copy and each receiver is attached to that copy by an edge, so the
    // source is not read again for every tile.
    for (const TilePosition& r : fed) {
      BuildTileMoveEdge(*graph, staged, targets.At(r), *common, *common, false);
    }
  }
  graph->RemoveUnusedObjects();
  LogGraph(*graph, "Broadcast graph", 9);
  return graph;
}

std::unique_ptr<TensorGraph> BuildRingScatterGraph(
    const std::string& name, int32_t element_bytes,
    const TensorDistribution& source, const TensorDistribution& target,
    std::optional<int32_t> ring_even_id, std::optional<int32_t> ring_odd_id,
    std::optional<int32_t> wide_relay_id, const ChipConfig& config) {
  CheckStagingInputs(source, target);
  KORVEX_VLOG(10) << model::DistributionToString(source)
                  << model::DistributionToString(target);
  const int32_t wide_units = config.tile_config().threads_per_tile();
  KORVEX_CHECK(wide_units >= 1);
  auto graph = std::make_unique<TensorGraph>(name);
  const TileObjectGrid targets =
      AddTargetObjects(*graph, element_bytes, target);
  const int32_t staging_memory = RingMemoryType(config);
  int32_t k = 0;
  for (const TilePosition& q : source.NonEmptyPositions()) {
    const Region& v = source.pieces.At(q).front();
    const int32_t from = AddPieceObject(*graph, element_bytes, source, q, v);
    CloneValidObject(*graph, from, FreeLocation(staging_memory));
    const int32_t staged = LastObjectId(*graph);
    for (const TilePosition& s : source.pieces.Positions()) {
      const bool holds_target = !target.pieces.At(s).empty();
      // A tile that holds only source data still gets a ring copy, but the steps after it are
      // skipped there; a tile with neither is left out.
      if (source.pieces.At(s).empty() && !holds_target) continue;
      CloneValidObject(*graph, staged, TileLocation(s, kNarrowMemoryType, 0));
      const int32_t ring = LastObjectId(*graph);
      // The parity belongs to the source and not to the receiving tile: all copies of sources 0
      // and 2 use the even buffer, those of source 1 the odd one.
      graph->ObjectById(ring).allocation_id =
          k % 2 == 0 ? ring_even_id : ring_odd_id;
      // Marks the move added last, so it has to follow the clone directly, before another move is
      // built.
      MarkOutermostLoop(*graph);
      if (!holds_target) continue;
      const std::optional<Region> part =
          PieceOverlap(v, target.pieces.At(s).front());
      if (!part) continue;
      // The part gets a box of its own, packed to its size, as it leaves the ring copy of the
      // whole piece. With one thread per tile the last index is always 0; with two or more it
      // alternates between 0 and 1 from source to source.
      BuildTileMoveNode(
          *graph, ring, WithBox(*part, model::MakeStridedBox(*part)),
          TileLocation(s, kWideMoveMemoryType, 0, (k % 2) % wide_units));
      MarkOutermostLoop(*graph);
      const int32_t wide = LastObjectId(*graph);
      // The id is empty if the caller requested no wide relay, and is passed on as it is.
      graph->ObjectById(wide).allocation_id = wide_relay_id;
      AddMoveFromObject(*graph, wide, targets.At(s));
    }
    // Advances once per source with data, after all its tiles, so the choice of buffer stays the
    // same throughout the inner loop.
    ++k;
  }
  LogGraph(*graph, "Create ring scatter graph", 10);
  return graph;
}

}  // namespace korvex::tiles
