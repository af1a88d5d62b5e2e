/*
 * Makes the slices, concatenations, interleaves and broadcasts that connect shard pieces, and
 * joins finished shards back into a whole layer. New layers reach the model through AddShardLayer,
 * which may reuse or rename a layer, so the name it returns is the one to read from. Spans are
 * positions in the full tensor; a slice offset is made relative by subtracting the start of the
 * tensor it reads. To gather a span, FindCoveringPieces picks a range of producer pieces, and
 * GatherAlongX trims them through a SpanStack and joins them. The state shared between calls is
 * the builder in ShardingContext.
 */
#include "transform/sharding/shard_construction.h"

#include "absl/strings/str_cat.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"

namespace korvex::sharding {
namespace {

using model::ConcatenationLayerParameters;
using model::DimensionMode;

}  // namespace

// The result refers into `piece`, so the piece must outlive it.
const Span& Along(const ShardPiece& piece, int mode) {
  return mode == kModeX ? piece.x : piece.y;
}

// Call once per piece, in ascending order, with the same `want`. For a want of [2,12), the spans
// [0,10) and [8,14) give [2,10) and then [10,12): the second is first clipped to [8,12) and then
// loses the [8,10) already held.
Span SpanStack::Take(const Span& span, const Span& want) {
  Span part = SpanIntersect(span, want);
  if (has_taken_) {
    const Span ov = SpanIntersect(part, taken_);
    if (!ov.empty()) {
      // Only the front of a part can be cut off. An overlap starting further in would mean the
      // pieces came out of order, and the cut would drop positions nobody holds yet.
      KORVEX_CHECK(ov.start == part.start);
      part = {part.start + ov.size, part.size - ov.size};
    }
    // The hull also counts a gap between two pieces as held, which is why ascending order matters.
    // An empty part leaves it unchanged.
    SpanHull(taken_, part);
  } else {
    // Storing the uncut span is enough, because later parts are clipped to `want` before they are
    // compared with it.
    taken_ = span;
    has_taken_ = true;
  }
  return part;
}

std::string ShardPieceName(absl::string_view layer, int32_t r, int32_t c,
                           int32_t y, int32_t x, int32_t id) {
  return absl::StrCat(layer, "_ry", r, "_rx", c, "_y", y, "_x", x, "_shard_id",
                      id);
}

std::string ShardPieceName(const ShardingContext& context, const Layer& layer,
                           int32_t r, int32_t c, int32_t y, int32_t x) {
  return ShardPieceName(layer.name(), r, c, y, x, context.sharding_id);
}

// Lets several pieces ask for the same helper slice and share one layer. Callers should pass on
// the returned name, since it differs from the requested one after a clash.
std::string AddShardLayer(ShardingContext& context, model::LayerProto layer) {
  const model::LayerProto* existing =
      context.builder->FindAddedLayer(layer.name());
  if (existing != nullptr) {
    // The serialized form covers the name, the inputs and the parameters, so a match means the two
    // layers are interchangeable.
    if (existing->SerializeAsString() == layer.SerializeAsString()) {
      return layer.name();
    }
    layer.set_name(context.builder->MakeUniqueName(layer.name()));
  }
  context.builder->AddNewLayer(layer);
  return layer.name();
}

// With `have` [10,30) and `want` [14,20), the slice starts at 14 - 10 = 4 and has size 6. The mode
// and target are part of the name, so slices of one input for different consumers stay apart.
std::string SliceIfNeeded(ShardingContext& context, const std::string& input,
                          const std::string& target, int mode, const Span& have,
                          const Span& want) {
  if (have == want) return input;
  const int32_t in_start = want.start - have.start;
  // Both ends are checked, as a slice reaching outside its input would read positions the input
  // does not hold.
  KORVEX_CHECK(in_start >= 0);
  KORVEX_CHECK(want.end() <= have.end());
  return AddShardLayer(
      context,
      model::MakeSliceLayer(
          absl::StrCat(input, "_slice_", mode, "_for_", target),
          static_cast<DimensionMode>(mode), in_start, want.size, input));
}

std::string ConcatIfNeeded(ShardingContext& context, const std::string& name,
                           int mode, const std::vector<std::string>& names) {
  KORVEX_CHECK(!names.empty());
  // A single part needs no layer, so `name` does not come into existence here; callers must use
  // the returned name.
  if (names.size() == 1) return names[0];
  return AddShardLayer(
      context,
      model::MakeConcatenationLayer(
          name,
          static_cast<ConcatenationLayerParameters::ConcatenationMode>(mode),
          names));
}

// Cuts in two steps, one y slice per row and then one x slice per column of that row, so the
// pieces of a row share its y slice. Offsets are used as they stand because an unsharded input
// holds its whole tensor, starting at 0.
SlicedInputs SliceUnshardedInputs(ShardingContext& context, const Layer& layer,
                                  LayerSet& handled, int32_t y, int32_t x,
                                  const PieceGrid& grid) {
  const size_t rows = grid.size();
  const size_t columns = rows == 0 ? 0 : grid[0].size();
  SlicedInputs sliced;
  for (const Layer* input : layer.inputs()) {
    // Skips sharded inputs, which the caller has put in `handled`, and an input listed twice,
    // whose slices already exist.
    if (!handled.insert(input).second) continue;
    std::vector<std::vector<std::string>>& names = sliced[input];
    names.assign(rows, std::vector<std::string>(columns));
    std::vector<std::string> row_names;
    for (size_t r = 0; r < rows; ++r) {
      // The y span is taken from column 0, so all pieces of a grid row must have the same y span.
      row_names.push_back(AddShardLayer(
          context, model::MakeSliceLayer(
                       absl::StrCat("slice_y_", input->name(), "_ry", r, "_y",
                                    y, "_x", x, "_for_", layer.name()),
                       model::DIMENSION_MODE_Y, grid[r][0].y.start,
                       grid[r][0].y.size, input->name())));
    }
    for (size_t r = 0; r < rows; ++r) {
      for (size_t c = 0; c < columns; ++c) {
        // Reads the name returned for the row slice, which still holds if that slice was renamed.
        names[r][c] = AddShardLayer(
            context,
            model::MakeSliceLayer(
                absl::StrCat("slice_", input->name(), "_ry", r, "_rx", c, "_y",
                             y, "_x", x, "_for_", layer.name()),
                model::DIMENSION_MODE_X, grid[r][c].x.start, grid[r][c].x.size,
                row_names[r]));
      }
    }
  }
  return sliced;
}

// `sharded` must be the set as it was before SliceUnshardedInputs ran, since that call adds the
// inputs it slices to its own set. An input found in neither place is fatal.
std::string InputPieceName(const ShardingContext& context, const Layer& input,
                           const LayerSet& sharded, const SlicedInputs& sliced,
                           int32_t r, int32_t c, int32_t y, int32_t x) {
  if (sharded.contains(&input)) {
    return ShardPieceName(context, input, r, c, y, x);
  }
  const auto found = sliced.find(&input);
  KORVEX_CHECK(found != sliced.end());
  return found->second.at(r).at(c);
}

// For a want of [4,10) and pieces [0,4), [3,7) and [7,12), the first piece misses it, the second
// reaches 4 and the third reaches 10, so the result is {1, 3}. An empty want is fatal, as no piece
// can intersect it.
std::pair<int32_t, int32_t> FindCoveringPieces(const Span& want,
                                               const SpanOf& span_of,
                                               int32_t n) {
  int32_t first = -1;
  int32_t end = -1;
  for (int32_t i = 0; i < n; ++i) {
    const Span o = SpanIntersect(span_of(i), want);
    if (o.empty()) continue;
    // A later piece that also reaches the start replaces an earlier one, which keeps the range
    // short when pieces overlap.
    if (o.start == want.start) first = i;
    if (o.end() == want.end()) {
      end = i + 1;
      break;
    }
  }
  KORVEX_CHECK(first >= 0 && end >= 0);
  return {first, end};
}

// `range` is normally what FindCoveringPieces gives for the same `want` and `span_of`. When one
// piece is left, its own or its slice's name is returned and no layer called `name` is made.
std::string GatherAlongX(ShardingContext& context, const std::string& name,
                         std::pair<int32_t, int32_t> range, const Span& want,
                         const SpanOf& span_of, const NameAt& name_of,
                         const std::string& target) {
  SpanStack covered;
  std::vector<std::string> names;
  for (int32_t i = range.first; i < range.second; ++i) {
    const Span s = span_of(i);
    // Overlapping pieces would otherwise repeat their shared columns in the concatenation.
    const Span part = covered.Take(s, want);
    names.push_back(
        SliceIfNeeded(context, name_of(i), target, kModeX, s, part));
  }
  return ConcatIfNeeded(context, name, kModeX, names);
}

void AddInterleavePiece(ShardingContext& context, int mode,
                        const std::string& name,
                        const std::vector<std::string>& inputs,
                        const ShardPiece& piece,
                        const ShardPiece& input_piece) {
  const auto interleave_mode =
      static_cast<model::InterleaveLayerParameters::InterleaveMode>(mode);
  // The depth is not split, so no slice is needed and the interleave can take the piece's name
  // directly.
  if (mode == kModeZ) {
    AddShardLayer(context,
                  model::MakeInterleaveLayer(name, interleave_mode, inputs));
    return;
  }
  KORVEX_CHECK(mode == kModeX || mode == kModeY);
  const std::string full = AddShardLayer(
      context, model::MakeInterleaveLayer(absl::StrCat(name, "_interleave"),
                                          interleave_mode, inputs));
  // Interleaving k inputs that start at s gives a tensor starting at k * s. With k = 2, inputs
  // holding [2,5) yield [4,10), and a piece [5,9) is the slice at 5 - 4 = 1 of size 4.
  const int32_t k = static_cast<int32_t>(inputs.size());
  const int32_t in_start =
      Along(piece, mode).start - k * Along(input_piece, mode).start;
  const int32_t in_size = Along(piece, mode).size;
  KORVEX_CHECK(in_start >= 0 && in_size >= 1);
  AddShardLayer(context, model::MakeSliceLayer(
                             name, static_cast<model::DimensionMode>(mode),
                             in_start, in_size, full));
}

void AddBroadcastPiece(ShardingContext& context, const Layer& broadcast,
                       const std::string& name, int32_t batch,
                       const ShardPiece& output, const std::string& input) {
  std::vector<model::DimensionKind> dimensions;
  for (const int d : broadcast.layer_proto().broadcast().dimensions()) {
    dimensions.push_back(static_cast<model::DimensionKind>(d));
  }
  // Height and width come from the piece, but the depth comes from the whole layer because shards
  // split y and x only.
  AddShardLayer(
      context,
      model::MakeBroadcastLayer(
          name, dimensions, batch, output.y.size, output.x.size,
          static_cast<int32_t>(model::RangeSize(broadcast.output_region().z)),
          input));
}

void AddSliceLayerPiece(ShardingContext& context, const Layer& slice_layer,
                        const std::string& name, const ShardPiece& piece,
                        const std::string& input) {
  const model::SliceLayerParameters& slice = slice_layer.layer_proto().slice();
  int32_t in_start = 0;
  int32_t in_size = 0;
  switch (slice.mode()) {
    case model::DIMENSION_MODE_Z:
      // Every piece keeps the full depth, so the layer's own offset applies unchanged.
      in_start = slice.in_start();
      in_size =
          static_cast<int32_t>(model::RangeSize(slice_layer.output_region().z));
      break;
    case model::DIMENSION_MODE_X:
      // Along x or y the slice starts at 0, so `input` must already begin where this piece's data
      // begins.
      in_size = piece.x.size;
      break;
    case model::DIMENSION_MODE_Y:
      in_size = piece.y.size;
      break;
    default:
      Fatal("slice piece without a slice dimension");
  }
  AddShardLayer(context, model::MakeSliceLayer(name, slice.mode(), in_start,
                                               in_size, input));
}

// Joins along x first, giving one tensor per shard row, and then stacks the rows along y. An
// OUTPUT skips the stacking and writes each row at its own height offset.
void AssembleShardGrid(ShardingContext& context, const Layer& layer,
                       const std::vector<std::vector<std::string>>& rows) {
  std::vector<std::string> row_names;
  for (size_t i = 0; i < rows.size(); ++i) {
    row_names.push_back(ConcatIfNeeded(
        context, absl::StrCat(layer.name(), "_concat_y", i, "_shard"), kModeX,
        rows[i]));
  }
  if (layer.kind() == layer_kind::kOutput) {
    int32_t offset = 0;
    for (size_t j = 0; j < row_names.size(); ++j) {
      int32_t height = 0;
      // The height of a shard row is the sum of its piece rows, read from x shard 0, so the other
      // x shards of that row must have equal heights.
      for (const std::vector<ShardPiece>& row :
           context.ShardSpecOf(layer, static_cast<int32_t>(j), 0).outputs) {
        height += row.at(0).y.size;
      }
      AddShardLayer(context, model::MakeOutputShardLayerFromOutput(
                                 absl::StrCat(layer.name(), "_y", j, "_shard"),
                                 layer.layer_proto(), OutputHeight(layer),
                                 offset, height, row_names[j]));
      // Rows are written in order, each starting where the one before ended: heights 6 and 5 give
      // offsets 0 and 6.
      offset += height;
    }
    return;
  }
  // Made even for a single row, unlike the joins above, so that a layer exists under the original
  // name for consumers to read.
  AddShardLayer(context,
                model::MakeConcatenationLayer(
                    layer.name(), ConcatenationLayerParameters::Y, row_names));
}

// Rows [0,6) and [4,10) become [0,4) and [4,10). The last row and the last column keep their full
// spans, having no successor to yield to.
SpanPairGrid ExclusiveShardGrid(const SpanPairGrid& grid) {
  SpanPairGrid result = grid;
  const size_t rows = grid.size();
  if (rows == 0) return result;
  const size_t columns = grid[0].size();
  for (size_t i = 0; i + 1 < rows; ++i) {
    // Cuts are computed from the untouched `grid`, with y from column 0 and x from row 0, so all
    // entries of a row or column get the same cut.
    const Span y = SpanCut(grid[i][0].y, grid[i + 1][0].y);
    for (SpanPair& entry : result[i]) entry.y = y;
  }
  for (size_t j = 0; j + 1 < columns; ++j) {
    const Span x = SpanCut(grid[0][j].x, grid[0][j + 1].x);
    for (std::vector<SpanPair>& row : result) row[j].x = x;
  }
  return result;
}

}  // namespace korvex::sharding
