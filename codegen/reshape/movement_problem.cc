/*
 * Turns the slices of a reshape layer's tile buffers into lists of element runs to move, keyed by
 * source and destination tile. DeriveReshapeMovements drives the other functions: it collects one
 * grid of regions for the inputs and one for the outputs, turns each into an owner map, pairs the
 * two maps word by word, merges neighbouring words into chunks and splits the result by whether
 * the tile changes. Both maps index words by the same flat dense order, which is what makes
 * comparing them entry by entry meaningful. The steps share no state beyond the values passed
 * along, and the first failed status ends the derivation.
 */
#include "codegen/reshape/movement_problem.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_cat.h"
#include "codegen/subgen/movement_status.h"
#include "model/shapes/tensor_layout.h"
#include "support/check.h"

namespace korvex::codegen {
namespace {

constexpr int32_t kWordElements = 4;

// The segment test comes first so that the first and last element are not asked of a range without
// segments.
bool RangeIsEmpty(const model::IndexRange& range) {
  return range.segments.empty() ||
         model::RangeLast(range) < model::RangeFirst(range);
}

int64_t ElementCount(const model::Region& region) {
  return model::RangeSize(region.batch) * model::RangeSize(region.y) *
         model::RangeSize(region.x) * model::RangeSize(region.z);
}

// The tile regions of one buffer of every record.
template <typename BufferOf>
absl::StatusOr<TileRegionGrid> TileRegions(const Layer& layer,
                                           const LayerTileInfo& tiles,
                                           BufferOf buffer_of) {
  // The grid has a fixed size of kMeshColumns in both directions, so this bound and the one on
  // columns keep the writes below inside it.
  if (tiles.rows.size() > static_cast<size_t>(kMeshColumns)) {
    return LayerStatus(
        absl::StatusCode::kInternal, layer.name(),
        absl::StrCat("a reshape over ", tiles.rows.size(), " rows of tiles"));
  }
  // Positions without a record keep their default region, which BuildTileOwnerMap skips as empty;
  // a 2 x 2 layer therefore fills only the upper left corner.
  TileRegionGrid grid;
  for (size_t r = 0; r < tiles.rows.size(); ++r) {
    if (tiles.rows[r].size() > static_cast<size_t>(kMeshColumns)) {
      return LayerStatus(absl::StatusCode::kInternal, layer.name(),
                         absl::StrCat("a reshape over ", tiles.rows[r].size(),
                                      " columns of tiles"));
    }
    for (size_t c = 0; c < tiles.rows[r].size(); ++c) {
      grid[r][c] =
          model::TensorBoxToRegion(buffer_of(tiles.rows[r][c]).slice().box);
    }
  }
  return grid;
}

}  // namespace

// Only the box changes, the index ranges stay. Its strides let StridedBoxOffsetOf yield an
// element's position in the dense order: with z 16, the element x 1, z 8 is at offset 24, hence in
// word 6.
model::Region DenseReshapeRegion(const model::Region& region) {
  model::Region dense = region;
  dense.box = model::MakeStridedBox(region, {});
  return dense;
}

absl::StatusOr<TileOwnerMap> BuildTileOwnerMap(const model::Region& dense,
                                               const TileRegionGrid& tiles) {
  const int64_t words = ElementCount(dense) / kWordElements;
  TileOwnerMap owners(static_cast<size_t>(words), 0);
  for (int32_t row = 0; row < kMeshColumns; ++row) {
    for (int32_t column = 0; column < kMeshColumns; ++column) {
      const model::Region& tile = tiles[row][column];
      if (RangeIsEmpty(tile.z) || RangeIsEmpty(tile.x) ||
          RangeIsEmpty(tile.y) || RangeIsEmpty(tile.batch)) {
        continue;
      }
      // The z loop below advances a word at a time and visits one element of each, so it relies on
      // this check.
      if (model::RangeSize(tile.z) % kWordElements != 0) {
        return absl::UnimplementedError(absl::StrCat(
            "the z range of tile (", row, ", ", column, ") holds ",
            model::RangeSize(tile.z), " elements, not whole words of 4"));
      }
      // The box's intervals are batch, y, x, z.
      const model::IndexRange* ranges[] = {&tile.batch, &tile.y, &tile.x,
                                           &tile.z};
      // This has to precede the offsets: under dense strides, a coordinate past the end of its
      // line would give the offset of an element in another line.
      for (int i = 0; i < 4; ++i) {
        if (!model::IntervalContains(dense.box.intervals[i],
                                     {model::RangeFirst(*ranges[i]),
                                      model::RangeLast(*ranges[i])})) {
          return absl::InternalError(
              absl::StrCat("tile (", row, ", ", column,
                           ") holds elements outside the reshaped tensor"));
        }
      }
      // The stride is the full mesh width even when the layer uses fewer columns, so a 2 x 2 layer
      // has the tiles 0, 1, 4 and 5.
      const int32_t index = row * kMeshColumns + column;
      for (int32_t b = model::RangeFirst(tile.batch);
           b <= model::RangeLast(tile.batch); ++b) {
        for (int32_t y = model::RangeFirst(tile.y);
             y <= model::RangeLast(tile.y); ++y) {
          for (int32_t x = model::RangeFirst(tile.x);
               x <= model::RangeLast(tile.x); ++x) {
            for (int32_t z = model::RangeFirst(tile.z);
                 z <= model::RangeLast(tile.z); z += kWordElements) {
              const int64_t word =
                  model::StridedBoxOffsetOf(dense.box, {b, y, x, z}) /
                  kWordElements;
              // The last elements, short of a word, belong to none.
              if (word < words) owners[word] = index;
            }
          }
        }
      }
    }
  }
  return owners;
}

WordGroups GroupWordsByTilePair(const TileOwnerMap& input,
                                const TileOwnerMap& output, bool drop_local) {
  // Maps of different lengths are fatal here, so callers must compare the sizes first.
  KORVEX_CHECK(input.size() == output.size());
  WordGroups groups;
  for (size_t w = 0; w < input.size(); ++w) {
    if (drop_local && input[w] == output[w]) continue;
    // Visiting words in rising order leaves each group sorted and free of duplicates, as
    // BuildTileMovementMap needs to find its runs.
    groups[{input[w], output[w]}].push_back(static_cast<int32_t>(w));
  }
  return groups;
}

TileMovementMap BuildTileMovementMap(const WordGroups& groups) {
  TileMovementMap movements;
  // The hash map's iteration order does not affect the result, since a pair's chunks all come from
  // its one group.
  for (const auto& [pair, words] : groups) {
    std::vector<MovementChunk>& chunks = movements[pair];
    size_t start = 0;
    while (start < words.size()) {
      // `end` stops one past the run. For the words 0, 1, 2, 3, 5 the first pass ends at 4 and
      // gives the elements [0, 15]; the second starts there and gives [20, 23].
      size_t end = start + 1;
      while (end < words.size() && words[end] == words[end - 1] + 1) ++end;
      chunks.emplace_back(std::vector<model::Interval>{
          {kWordElements * words[start],
           kWordElements * words[end - 1] + kWordElements - 1}});
      start = end;
    }
  }
  return movements;
}

ReshapeMovementSets SplitLocalMovements(const TileMovementMap& all) {
  ReshapeMovementSets sets;
  for (const auto& [pair, chunks] : all) {
    (pair.first == pair.second ? sets.local : sets.inter_tile)
        .emplace(pair, chunks);
  }
  return sets;
}

absl::StatusOr<ReshapeMovementSets> DeriveReshapeMovements(
    const Layer& layer, const LayerTileInfo& tiles) {
  absl::StatusOr<TileRegionGrid> inputs =
      TileRegions(layer, tiles, [](const TileInfo& record) {
        // A record without an input buffer is fatal rather than a returned status.
        KORVEX_CHECK(!record.input_buffers.empty());
        return record.input_buffers[0];
      });
  if (!inputs.ok()) return inputs.status();
  absl::StatusOr<TileRegionGrid> outputs =
      TileRegions(layer, tiles,
                  [](const TileInfo& record) { return record.output_buffer; });
  if (!outputs.ok()) return outputs.status();
  // Puts the layer's name on failures of BuildTileOwnerMap, which doesn't know the layer, and
  // keeps their code. TileRegions names it already, so its statuses are returned as they are.
  const auto named = [&](const absl::Status& status) {
    return LayerStatus(status.code(), layer.name(), status.message());
  };
  const absl::StatusOr<TileOwnerMap> sources =
      BuildTileOwnerMap(DenseReshapeRegion(layer.InputShape(0)), *inputs);
  if (!sources.ok()) return named(sources.status());
  const absl::StatusOr<TileOwnerMap> destinations =
      BuildTileOwnerMap(DenseReshapeRegion(layer.output_region()), *outputs);
  if (!destinations.ok()) return named(destinations.status());
  // Returns a status before GroupWordsByTilePair would stop the program on the same mismatch.
  if (sources->size() != destinations->size()) {
    return LayerStatus(absl::StatusCode::kInternal, layer.name(),
                       "a reshape whose input and output sizes differ");
  }
  // Local pairs are kept in the grouping (drop_local is false) because the split has to deliver
  // them as a set of their own.
  return SplitLocalMovements(BuildTileMovementMap(
      GroupWordsByTilePair(*sources, *destinations, false)));
}

}  // namespace korvex::codegen
