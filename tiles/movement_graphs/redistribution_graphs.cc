/*
 * Turns a planned list of redistribution moves into tensor graphs in execution order. Buffer ids
 * are requested first, the plan's stage numbers are then mapped to allocation ids, and each move
 * goes by its kind to a builder, has its ids assigned and is kept only if something in it moves.
 * The set of tiles whose scratch word is filled is carried from move to move, so that fills come
 * before the pads that read them and are not repeated.
 */
#include "tiles/movement_graphs/redistribution_graphs.h"

#include <algorithm>
#include <optional>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_format.h"
#include "model/shapes/distribution_transforms.h"
#include "redistribution/redistribution_plan.h"
#include "redistribution/step_support.h"
#include "support/check.h"
#include "tiles/movement_graphs/graph_support.h"
#include "tiles/movement_graphs/local_graphs.h"
#include "tiles/movement_graphs/migration_graph.h"
#include "tiles/movement_graphs/pad_graphs.h"
#include "tiles/movement_graphs/staging_graphs.h"
#include "tiles/movement_graphs/wide_relay_checks.h"

namespace korvex::tiles {
namespace {

using model::Region;
using model::TensorDistribution;
using model::TilePosition;

// Whether some source piece on one tile meets a target piece on another.
bool NeedsOtherTiles(const TensorDistribution& source,
                     const TensorDistribution& target) {
  for (const TilePosition& p : source.NonEmptyPositions()) {
    for (const TilePosition& q : target.NonEmptyPositions()) {
      // Overlap on the same tile needs no transfer. With y 0..7 on tile (0, 0) and targets y 0..3
      // on (0, 0) and 4..7 on (0, 1), only the second pair counts, and the result is true.
      if (p == q) continue;
      for (const Region& s : source.pieces.At(p)) {
        for (const Region& t : target.pieces.At(q)) {
          if (PieceOverlap(s, t)) return true;
        }
      }
    }
  }
  return false;
}

// Adds to `fill` the tiles of `wanted` that `filled` lacks; `filled` gains
// them too.
void AddUnfilledTiles(const TensorDistribution& wanted,
                      TensorDistribution& filled, TensorDistribution& fill) {
  for (const TilePosition& p : wanted.NonEmptyPositions()) {
    // The pieces serve merely to mark a tile as non-empty: the store graph reads the positions and
    // not the shapes, so a tile filled for one shape also serves a later pad with another.
    if (!filled.pieces.At(p).empty()) continue;
    filled.pieces.At(p) = wanted.pieces.At(p);
    fill.pieces.At(p) = wanted.pieces.At(p);
  }
}

// A graph without nodes gives false too and is dropped like one whose nodes are all in place.
bool SomeNodeMoves(const TensorGraph& graph) {
  return std::any_of(graph.nodes().begin(), graph.nodes().end(),
                     [](const auto& node) { return !node->IsInPlace(); });
}

}  // namespace

std::vector<std::unique_ptr<TensorGraph>> BuildRedistributionGraphs(
    int32_t data_type, const TensorDistribution& source,
    const TensorDistribution& target,
    const std::function<int32_t()>& next_allocation_id,
    const RedistributionGraphRequest& request) {
  const ChipConfig& config = *KORVEX_CHECK_NOTNULL(request.config);
  const int32_t element_bytes = ElementBytesOf(data_type);
  RedistributionMoveList moves =
      FinishRedistributionGraph(data_type, config, request.tile_memory_bytes,
                                source, target, request.transforms);
  std::vector<std::unique_ptr<TensorGraph>> graphs;
  if (moves.empty()) return graphs;

  const auto first_pad = std::find_if(
      moves.begin(), moves.end(),
      [](const RedistributionMove& m) { return m.kind == kPadStep; });
  // Only the first pad is moved; a second pad and the other moves keep their order. Splicing
  // relinks the element, and the stage numbers stored in the moves stay as planned.
  if (first_pad != moves.end()) moves.splice(moves.begin(), moves, first_pad);

  const int32_t word_bytes = NarrowWordBytes(config);
  std::optional<model::TileGrid<model::Interval>> relay_ranges;
  if (!config.tile_config().tile_mesh()) {
    // Interval ends are inclusive: 4-byte words give 0..31, which is eight words. On a tile mesh
    // the ranges stay unset.
    relay_ranges = model::TileGrid<model::Interval>(
        target.pieces.region(), model::Interval{0, 8 * word_bytes - 1});
  }

  // These ids are requested whether or not a move ends up using them, and the order fixes their
  // values: a counter at 100 gives relay 100, rings 101 and 102, then the wide relay 103 if it is
  // wanted, and the stages after that.
  const int32_t relay_temporary = next_allocation_id();
  request.set_narrow_buffer_kind(relay_temporary,
                                 NarrowMemoryBufferKind::kRelayTemporary);
  const int32_t ring_even = next_allocation_id();
  request.set_narrow_buffer_kind(
      ring_even, NarrowMemoryBufferKind::kRingScatterIntermediateEven);
  const int32_t ring_odd = next_allocation_id();
  request.set_narrow_buffer_kind(
      ring_odd, NarrowMemoryBufferKind::kRingScatterIntermediateOdd);
  std::optional<int32_t> wide_relay;
  if (request.use_wide_relay) {
    wide_relay = next_allocation_id();
    request.set_wide_buffer_kind(*wide_relay,
                                 WideMemoryBufferKind::kRelayBuffer);
  }

  // Without this check the division below could round down: 4-byte words hold 4 one-byte elements.
  KORVEX_CHECK(word_bytes % element_bytes == 0);
  const int32_t words = word_bytes / element_bytes;
  KORVEX_CHECK(request.input_allocation_ids.size() == 1);

  // Stage ids of the plan to the allocation ids the graphs use.
  int32_t last_stage = 0;
  for (const RedistributionMove& move : moves) {
    // The highest stage number marks the output, not the position in the list, which the splice
    // above may have changed.
    last_stage = std::max(last_stage, move.dest_allocation_id);
  }
  absl::flat_hash_map<int32_t, int32_t> stages;
  stages[0] = request.input_allocation_ids.front();
  for (const RedistributionMove& move : moves) {
    const int32_t stage = move.dest_allocation_id;
    // With input 7, output 8 and the counter at 103, the stages 0, 1, 2, 3 become 7, 103, 104, 8.
    if (stage == last_stage) {
      stages[stage] = request.output_allocation_id;
      continue;
    }
    const int32_t id = next_allocation_id();
    stages[stage] = id;
    // Stages are counted from 1 here, so stage 1 gets the Even kind and stage 2 the Odd one;
    // neighbouring intermediate stages thus differ in kind.
    request.set_narrow_buffer_kind(
        id, stage % 2 == 1 ? NarrowMemoryBufferKind::kTensorMovementScratchEven
                           : NarrowMemoryBufferKind::kTensorMovementScratchOdd);
  }
  auto stage_id = [&stages](int32_t stage) {
    const auto it = stages.find(stage);
    // Indexing the map with an unknown stage would insert id 0 unnoticed, hence the lookup that
    // stops instead.
    if (it == stages.end()) Fatal(absl::StrFormat("stage %d unmapped", stage));
    return it->second;
  };

  std::optional<int32_t> scratch;
  // The tiles whose scratch word holds the pad value.
  TensorDistribution filled(target.pieces.region());
  int index = 0;
  for (RedistributionMove& move : moves) {
    // The index counts moves and not graphs kept, so numbers can be missing from the names when a
    // move leaves no graph.
    const std::string name = absl::StrFormat(
        "%s::redistribute%d::%s", request.layer_name, index++, move.name);
    const int32_t from = stage_id(move.source_allocation_id);
    const int32_t to = stage_id(move.dest_allocation_id);
    // The ids have to be in the distributions before a builder receives them, because the builders
    // get no separate buffer ids for source and target.
    move.source_distribution.allocation_id = from;
    move.dest_distribution.allocation_id = to;
    const TensorDistribution& in = move.source_distribution;
    const TensorDistribution& out = move.dest_distribution;
    std::unique_ptr<TensorGraph> graph;
    switch (move.kind) {
      case kIdentityStep:
        // The wide relay copy is for moves that stay within their tiles. A single overlap between
        // two tiles sends the whole move through migration, including the share that stays where
        // it is.
        if (request.use_wide_relay && !NeedsOtherTiles(in, out) &&
            WideRelayCopyApplicable(in, out, word_bytes, element_bytes)) {
          graph =
              BuildWideRelayCopyGraph(name, element_bytes, in, out, wide_relay);
        } else {
          graph = BuildTensorMigrationGraph(name, element_bytes, in, out,
                                            relay_ranges, wide_relay, config);
        }
        break;
      case kBroadcastStep:
        graph = BuildBroadcastGraph(name, element_bytes, in, out, config);
        break;
      case kDuplicateStep:
        graph = BuildDuplicateGraph(name, element_bytes, in, out);
        break;
      case kPadStep:
        if (!model::UncoveredPartIsAligned(in, out, words)) {
          // The word is filled on the target's tiles and read on the tiles
          // the pad runs on, which need not be the target's: a pad ahead of
          // a gather runs where the data still is.
          TensorDistribution fill(target.pieces.region());
          if (!scratch) {
            scratch = next_allocation_id();
            request.set_narrow_buffer_kind(
                *scratch, NarrowMemoryBufferKind::kInternalPaddingScratch);
            AddUnfilledTiles(target, filled, fill);
          }
          // With the target on tile (0, 0) and the pad running on the four tiles of the first
          // column, the call above adds one tile and this one the other three. For a later pad
          // whose tiles are all filled, nothing is added and no store graph is built.
          AddUnfilledTiles(in, filled, fill);
          if (!fill.NonEmptyPositions().empty()) {
            // Goes into the list ahead of the pad graph so that the word is written before it is
            // read. It skips assign_allocation_ids, since its builder sets the scratch id itself.
            graphs.push_back(
                BuildStoreImmediateGraph(request.layer_name, request.pad_value,
                                         element_bytes, words, scratch, fill));
          }
        }
        // The scratch id is still unset if no pad so far was unaligned; an aligned pad is written
        // from immediates and does not need it.
        graph = BuildPadGraph(name, element_bytes, request.pad_value, words,
                              scratch, in, out);
        break;
      case kUnpadStep:
        graph = BuildUnpadGraph(name, element_bytes, in, out);
        break;
      case kScatterStep:
        graph = BuildRingScatterGraph(name, element_bytes, in, out, ring_even,
                                      ring_odd, wide_relay, config);
        break;
      default:
        Fatal(absl::StrFormat("move of kind %d", move.kind));
    }
    LogGraph(*graph, "After building", 10);
    // Runs before the graph may be dropped, so the callback is called once per move, even for a
    // move that is wholly in place.
    request.assign_allocation_ids(from, to, relay_temporary, *graph);
    if (SomeNodeMoves(*graph)) graphs.push_back(std::move(graph));
  }
  return graphs;
}

}  // namespace korvex::tiles
