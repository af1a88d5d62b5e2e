/*
 * Writes the part of each target piece that the source does not cover, tile by tile. One builder
 * puts the pad value into a scratch allocation at index 0; the other subtracts source from target
 * and handles every leftover region by itself, from an immediate or from the scratch word. The two
 * builders meet only through the scratch id and index 0, so the store graph has to run before a
 * pad graph that reads the word.
 */
#include "tiles/movement_graphs/pad_graphs.h"

#include "absl/strings/str_cat.h"
#include "model/shapes/distribution_transforms.h"
#include "redistribution/step_support.h"
#include "support/check.h"
#include "tiles/movement_graphs/graph_support.h"
#include "tiles/tensor_graph/object_helpers.h"
#include "tiles/tensor_graph/tile_moves.h"

namespace korvex::tiles {

using model::Region;
using model::TensorDistribution;
using model::TilePosition;

std::unique_ptr<TensorGraph> BuildStoreImmediateGraph(
    const std::string& layer_name, int32_t pad_value, int32_t element_bytes,
    int32_t words, std::optional<int32_t> scratch_id,
    const TensorDistribution& target) {
  auto graph = std::make_unique<TensorGraph>(
      absl::StrCat(layer_name, "::StoreImmediate"));
  for (const TilePosition& p : target.NonEmptyPositions()) {
    Region word = model::DenseRegion(words, 1, 1, 1);
    word.box = model::MakeStridedBox(word);
    const int32_t value =
        graph->AddImmediateObject(pad_value, element_bytes, word)->id();
    // The clone becomes the graph's last object, which is how the next line finds it; adding
    // another object in between would put the scratch id on the wrong one.
    CloneValidObject(*graph, value, TileLocation(p, kNarrowMemoryType, 0));
    graph->ObjectById(LastObjectId(*graph)).allocation_id = scratch_id;
  }
  graph->RemoveUnusedObjects();
  LogGraph(*graph, "Store immediate to scratch buffer", 10);
  return graph;
}

std::unique_ptr<TensorGraph> BuildPadGraph(const std::string& name,
                                           int32_t element_bytes,
                                           int32_t pad_value, int32_t words,
                                           std::optional<int32_t> scratch_id,
                                           const TensorDistribution& source,
                                           const TensorDistribution& target) {
  KORVEX_CHECK(model::DistributionIsValid(source) &&
               model::DistributionIsValid(target));
  CheckSameTileRegions(source, target);
  // Only the leftover is written below, so the source data must already lie in the target's
  // buffer.
  KORVEX_CHECK(SameAllocation(source, target));
  // With z 0..6 in the source and 0..7 in the target, the leftover is z 7..7.
  const TensorDistribution padding =
      model::SubtractDistribution(target, source);
  auto graph = std::make_unique<TensorGraph>(name);
  for (const TilePosition& p : target.NonEmptyPositions()) {
    const Region& piece = OnlyRegionAt(target, p);
    const model::DenseRegion dense(piece);
    KORVEX_CHECK(dense.box.is_set());
    const MemoryLocation at =
        TileLocation(p, kNarrowMemoryType, target.memory_offsets.At(p));
    for (const Region& area : padding.pieces.At(p)) {
      // Taking over the piece's box keeps the strides of the whole piece, so the region is
      // addressed inside it and not as a dense block of its own.
      const Region r = WithBox(RangesOnly(area), piece.box);
      // With 4 elements to a word, z 4..7 is written from an immediate, while 7..7 would touch
      // part of a word and goes through the scratch word.
      if (model::RangeIsAlignedTo(area.z, words)) {
        const int32_t value =
            graph->AddImmediateObject(pad_value, element_bytes, r)->id();
        CloneObject(*graph, value, piece.box, at);
        continue;
      }
      KORVEX_CHECK(model::RegionIsValid(r));
      model::RegionPoint corner;
      for (int d = 0; d < 4; ++d) {
        corner[3 - d] = model::RangeFirst(r.range(d));
      }
      Region one = model::RegionFromIntervals(
          {corner[0], corner[0]}, {corner[1], corner[1]},
          {corner[2], corner[2]}, {corner[3], corner[3]});
      one.box = model::MakeStridedBox(one);
      // The source is a single element at the first coordinates of r, backed by index 0 of the
      // scratch word. AddMoveObjects is given no source, so this object has to be added right
      // before it.
      graph->AddObject(element_bytes, one,
                       TileLocation(p, kNarrowMemoryType, 0), scratch_id);
      AddMoveObjects(*graph, r, at);
    }
  }
  graph->RemoveUnusedObjects();
  LogGraph(*graph, "Pad graph", 9);
  return graph;
}

}  // namespace korvex::tiles
