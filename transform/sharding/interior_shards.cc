/*
 * Adds the layers that compute one shard (y, x) of a layer whose inputs are themselves sharded. A
 * switch on the layer kind picks a routine, which walks the shard's input grid, collects what each
 * piece needs from the producers' pieces and adds a layer under the piece's name. Collecting
 * usually means joining pieces along x, cutting each joined row along y and stacking the rows.
 * Routines refer to pieces by recomputed names and take their extents from the shard specs in the
 * context, so names and specs must agree with the layers that were added for the producers.
 */
#include <algorithm>
#include <vector>

#include "absl/strings/str_cat.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/layers/concatenation_and_constant_layers.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "transform/sharding/input_pieces.h"
#include "transform/sharding/shard_builders.h"

namespace korvex::sharding {
namespace {

namespace k = layer_kind;

// How the rows of a producer's pieces are gathered for one piece.
struct RowGathering {
  // Names the layer that gathers row k along x.
  std::function<std::string(int32_t)> gathered_name;
  // The target texts of the x slices and of the y slices.
  std::string x_target;
  // Separate from x_target because the z concatenation uses different texts for the two, while
  // PieceGathering passes the same one.
  std::string y_target;
  // Names the producer's piece (k, l).
  std::function<std::string(int32_t, int32_t)> piece_name;
};

// The rows of `grid` that `piece` needs, each gathered along x to the
// piece's columns and cut at its front by what the rows before it hold.
std::vector<std::string> GatherRows(ShardingContext& context,
                                    const PieceGrid& grid,
                                    const ShardPiece& piece,
                                    const RowGathering& gathering) {
  // Row extents are read from column 0 and column extents from row 0, so the grid has to be a
  // regular lattice: one y span per row and one x span per column. It must also have at least one
  // row. The results are half-open index ranges.
  const auto rows = FindCoveringPieces(
      piece.y, [&](int32_t i) { return grid[i][0].y; },
      static_cast<int32_t>(grid.size()));
  const auto columns = FindCoveringPieces(
      piece.x, [&](int32_t j) { return grid[0][j].x; },
      static_cast<int32_t>(grid[0].size()));
  // One stack serves all rows, and they must be visited in ascending order, because each cut
  // depends on what earlier rows supplied. If two rows hold [0, 5) and [4, 8), row 4 comes from
  // the first, so the second contributes from 5 on.
  SpanStack stack;
  std::vector<std::string> names;
  for (int32_t row = rows.first; row < rows.second; ++row) {
    const std::string gathered = GatherAlongX(
        context, gathering.gathered_name(row), columns, piece.x,
        [&](int32_t j) { return grid[row][j].x; },
        [&](int32_t j) { return gathering.piece_name(row, j); },
        gathering.x_target);
    // After the join along x the row still has its full y extent, which is what the cut below
    // starts from.
    const Span have = grid[row][0].y;
    // A row that shares nothing with the piece would ask for an empty slice, so it is fatal.
    KORVEX_CHECK(!SpanIntersect(have, piece.y).empty());
    names.push_back(SliceIfNeeded(context, gathered, gathering.y_target, kModeY,
                                  have, stack.Take(have, piece.y)));
  }
  return names;
}

// A piece gathers producer P's rows as "concat_x_<P>_y<k>_for_<piece>",
// both slices aimed at the piece; `piece_name` names P's pieces.
RowGathering PieceGathering(
    const Layer& producer, const std::string& piece,
    std::function<std::string(int32_t, int32_t)> piece_name) {
  // The callbacks are called after this function returns, so the piece name is captured by value.
  // The producer is captured by reference and must outlive the gathering.
  return {[&producer, piece](int32_t row) {
            return absl::StrCat("concat_x_", producer.name(), "_y", row,
                                "_for_", piece);
          },
          piece, piece, std::move(piece_name)};
}

// The part of producer P that `piece` needs, assembled from P's pieces at
// (y, x): rows gathered along x, stacked along y.
std::string AssembleInput(ShardingContext& context, const Layer& producer,
                          const ShardPiece& piece,
                          const std::string& piece_name, int32_t y, int32_t x) {
  // The pieces come from the producer's shard at the same (y, x), so all the piece needs has to be
  // among that shard's outputs.
  const std::vector<std::string> rows = GatherRows(
      context, context.ShardSpecOf(producer, y, x).outputs, piece,
      PieceGathering(producer, piece_name, [&](int32_t k, int32_t l) {
        return ShardPieceName(context, producer, k, l, y, x);
      }));
  // The name holds both producer and piece, which keeps the stacks of different producers apart
  // when a piece has several inputs.
  return ConcatIfNeeded(
      context, absl::StrCat("concat_y_", producer.name(), "_for_", piece_name),
      kModeY, rows);
}

// Calls build row by row with each input piece and the name of the output piece at the same
// indices. The column count comes from the first row, so all rows must be equally long; an empty
// grid builds nothing.
template <typename Build>
void ForEachPiece(ShardingContext& context, const Layer& layer, int32_t y,
                  int32_t x, const Build& build) {
  const PieceGrid& inputs = context.ShardSpecOf(layer, y, x).inputs;
  for (size_t r = 0; r < inputs.size(); ++r) {
    for (size_t c = 0; c < inputs[0].size(); ++c) {
      build(static_cast<int32_t>(r), static_cast<int32_t>(c), inputs[r][c],
            ShardPieceName(context, layer, r, c, y, x));
    }
  }
}

void GenericShards(ShardingContext& context, const Layer& layer, int32_t y,
                   int32_t x) {
  const ShardSpec& shard_spec = context.ShardSpecOf(layer, y, x);
  ForEachPiece(
      context, layer, y, x,
      [&](int32_t r, int32_t c, const ShardPiece& piece,
          const std::string& name) {
        std::vector<std::string> inputs;
        // The same rectangle is cut from each input, so the inputs have to share the coordinates
        // in which the piece is given.
        for (const Layer* input : layer.inputs()) {
          inputs.push_back(AssembleInput(context, *input, piece, name, y, x));
        }
        switch (layer.kind()) {
          case k::kBroadcast:
            // The output piece is passed as well, because an input piece has size 1 along a
            // broadcast axis and no longer tells how far to repeat.
            AddBroadcastPiece(context, layer, name,
                              static_cast<int32_t>(model::RangeSize(
                                  layer.output_region().batch)),
                              shard_spec.outputs.at(r).at(c), inputs.at(0));
            break;
          case k::kConvolution:
          case k::kDepthwiseConvolution:
          case k::kPooling:
            // Padding differs from piece to piece, so the layer's own cannot be reused. With 8
            // input rows, stride 1 and one kernel row on each side, output rows [0, 4) need one
            // zero row before and none after, and [4, 8) the reverse.
            context.builder->AddLayerWithCustomPadding(layer, piece.padding,
                                                       name, inputs);
            break;
          default:
            context.builder->AddLayerRenamed(layer, name, inputs);
        }
      });
}

void ZeroPaddingShards(ShardingContext& context, const Layer& layer, int32_t y,
                       int32_t x) {
  const model::ZeroPaddingLayerParameters& zp =
      layer.layer_proto().zero_padding();
  KORVEX_CHECK(!layer.inputs().empty());
  ForEachPiece(
      context, layer, y, x,
      [&](int32_t, int32_t, const ShardPiece& piece, const std::string& name) {
        const std::string input =
            AssembleInput(context, *layer.inputs()[0], piece, name, y, x);
        // A piece that touches neither end keeps both at 0 and still gets its layer, so that its
        // name exists for consumers.
        uint32_t pre = 0;
        uint32_t post = 0;
        const int d = zp.padding_dimension();
        // Pieces divide only y and x, so each one spans the full depth and takes both z paddings.
        if (d == kModeZ) {
          pre = zp.pre_padding();
          post = zp.post_padding();
        } else if (d == kModeY || d == kModeX) {
          const model::Region& in = layer.InputShape(0);
          const int32_t n =
              static_cast<int32_t>(model::RangeSize(d == kModeY ? in.y : in.x));
          const Span& along = Along(piece, d);
          KORVEX_CHECK(along.end() <= n);
          // The zeros belong to the pieces at the ends of the input. With 10 rows split into [0,
          // 4) and [4, 10), the first piece gets pre and the second post; a single piece [0, 10)
          // gets both.
          if (along.start == 0) pre = zp.pre_padding();
          if (along.end() == n) post = zp.post_padding();
        }
        AddShardLayer(context,
                      model::MakeZeroPaddingLayer(name, zp.padding_dimension(),
                                                  pre, post, input));
      });
}

void FetchShards(ShardingContext& context, const Layer& layer, int32_t y,
                 int32_t x) {
  KORVEX_CHECK(!layer.inputs().empty());
  const Layer& producer = *layer.inputs()[0];
  const PieceGrid& grid = context.ShardSpecOf(producer, y, x).outputs;
  ForEachPiece(
      context, layer, y, x,
      [&](int32_t, int32_t, const ShardPiece& piece, const std::string& name) {
        // The name joins the consuming piece and the producer's piece, so one producer piece
        // fetched for two consumers gives two distinct layers.
        const auto fetch_name = [&](int32_t k, int32_t l) {
          return absl::StrCat("fetch_", name,
                              ShardPieceName(context, producer, k, l, y, x));
        };
        // The fetches are added before the rows are gathered, since the gathering layers take them
        // as inputs by name.
        for (size_t k = 0; k < grid.size(); ++k) {
          for (size_t l = 0; l < grid[k].size(); ++l) {
            context.builder->AddLayerRenamed(
                layer, fetch_name(k, l),
                {ShardPieceName(context, producer, k, l, y, x)});
          }
        }
        // Passing fetch_name in place of the producer's piece names makes the joins and cuts read
        // the fetched data, while extents still come from the producer's grid.
        const std::vector<std::string> names = GatherRows(
            context, grid, piece, PieceGathering(producer, name, fetch_name));
        // The concatenation is added even for a single row, because it is the layer that carries
        // the piece's name.
        AddShardLayer(context,
                      model::MakeConcatenationLayer(
                          name, model::ConcatenationLayerParameters::Y, names));
      });
}

void OutputPieces(ShardingContext& context, const Layer& layer, int32_t y,
                  int32_t x) {
  KORVEX_CHECK(!layer.inputs().empty());
  const Layer& producer = *layer.inputs()[0];
  const PieceGrid& produced = context.ShardSpecOf(producer, y, x).outputs;
  const PieceGrid& wanted = context.ShardSpecOf(layer, y, x).inputs;
  // The planner halves a producer's shard that is tall or wide for its
  // share; the output then gathers the halves as an interior layer does.
  const bool piece_for_piece = produced.size() == wanted.size() &&
                               produced[0].size() == wanted[0].size();
  ForEachPiece(
      context, layer, y, x,
      [&](int32_t r, int32_t c, const ShardPiece& piece,
          const std::string& name) {
        std::string input;
        // Equal grid shapes are taken to mean that the producer's piece (r, c) covers the wanted
        // piece (r, c). No search or join is needed then, only a cut along x and another along y.
        if (piece_for_piece) {
          const ShardPiece& have = produced[r][c];
          input = SliceIfNeeded(context,
                                ShardPieceName(context, producer, r, c, y, x),
                                name, kModeX, have.x, piece.x);
          input = SliceIfNeeded(context, input, name, kModeY, have.y, piece.y);
        } else {
          input = AssembleInput(context, producer, piece, name, y, x);
        }
        // The input already has exactly piece.y.size rows here, so a slice from 0 keeps them all;
        // it gives the output piece a layer of its own name.
        AddShardLayer(context,
                      model::MakeSliceLayer(name, model::DIMENSION_MODE_Y, 0,
                                            piece.y.size, input));
      });
}

// One input row (column) of a y (x) concatenation piece: the pieces of the
// input's shard `s` in its own coordinates, shifted by the input's offset.
struct JoinedLine {
  const Layer* input;
  int32_t number;  // Counted from 0 at the input's first line.
  // Index along the joined axis only; on the other axis the shard being built supplies the index.
  int32_t shard;
  // Index within the shard's grid, so it restarts where number runs on. For an input of two shards
  // with two rows each, number is 0, 1, 2, 3 and line is 0, 1, 0, 1.
  int32_t line;
  Span span;  // In the concatenation's coordinates.
};

// Along z, each input is assembled at this shard's position and the results are stacked in depth.
// Along y or x a piece can straddle several inputs and reach into other shards of them, so all
// lines are listed first and then searched by span.
void ConcatenationShards(ShardingContext& context, const Layer& layer,
                         int32_t y, int32_t x) {
  const int mode = layer.layer_proto().concatenation().mode();
  const auto& offsets = static_cast<const ConcatenationLayer&>(layer).offsets();
  if (mode == kModeZ) {
    ForEachPiece(
        context, layer, y, x,
        [&](int32_t r, int32_t c, const ShardPiece& piece,
            const std::string& name) {
          std::vector<std::string> parts;
          for (const Layer* input : layer.inputs()) {
            const RowGathering gathering{
                [&](int32_t k) {
                  return absl::StrCat(input->name(), "_y", k, "_", name);
                },
                "x", absl::StrCat("ry", r, "_rx", c, "_y", y, "_x", x),
                [&](int32_t k, int32_t l) {
                  return ShardPieceName(context, *input, k, l, y, x);
                }};
            const std::vector<std::string> names =
                GatherRows(context, context.ShardSpecOf(*input, y, x).outputs,
                           piece, gathering);
            parts.push_back(ConcatIfNeeded(
                context, absl::StrCat("concat_y_", input->name(), "_", name),
                kModeY, names));
          }
          AddShardLayer(
              context,
              model::MakeConcatenationLayer(
                  name, model::ConcatenationLayerParameters::Z, parts));
        });
    return;
  }
  KORVEX_CHECK(mode == kModeY || mode == kModeX);
  const bool along_y = mode == kModeY;
  // Every line (row for y, column for x) of every input's shards in one
  // sequence: input after input, shard after shard.
  std::vector<JoinedLine> lines;
  // This order keeps the spans ascending as long as the offsets ascend. The search below returns
  // one contiguous index range, and the stack takes lines front to back, so both depend on it.
  for (size_t i = 0; i < layer.inputs().size(); ++i) {
    const Layer* input = layer.inputs()[i];
    // The plan holds an input's shards as rows of columns: the outer size counts shards along y,
    // the size of the first row those along x.
    const int32_t shards =
        static_cast<int32_t>(along_y ? context.plan->at(input).size()
                                     : context.plan->at(input).at(0).size());
    int32_t number = 0;
    for (int32_t s = 0; s < shards; ++s) {
      const PieceGrid& grid = along_y
                                  ? context.ShardSpecOf(*input, s, x).outputs
                                  : context.ShardSpecOf(*input, y, s).outputs;
      const int32_t count =
          static_cast<int32_t>(along_y ? grid.size() : grid[0].size());
      for (int32_t l = 0; l < count; ++l) {
        // Only the input's offset is added, since a shard's spans already count from the start of
        // the whole input. Rows [2, 4) of a second input at offset 4 become [6, 8).
        const Span own = along_y ? grid[l][0].y : grid[0][l].x;
        lines.push_back({input, number++, s, l, SpanShift(own, offsets.at(i))});
      }
    }
  }
  ForEachPiece(
      context, layer, y, x,
      [&](int32_t, int32_t, const ShardPiece& piece, const std::string& name) {
        const Span& want = Along(piece, mode);
        // The inputs share this axis with the concatenation, so spans across need no offset.
        const Span& across = along_y ? piece.x : piece.y;
        const int across_mode = along_y ? kModeX : kModeY;
        const auto covered = FindCoveringPieces(
            want, [&](int32_t i) { return lines[i].span; },
            static_cast<int32_t>(lines.size()));
        SpanStack stack;
        std::vector<std::string> names;
        for (int32_t g = covered.first; g < covered.second; ++g) {
          const JoinedLine& line = lines[g];
          const Layer& input = *line.input;
          // This shard's own grid decides which cells cross the piece, while the pieces are taken
          // from the line's shard, which may be another. The indices carry over only if both
          // shards are divided alike across the joined axis.
          const PieceGrid& here = context.ShardSpecOf(input, y, x).outputs;
          const auto cross = FindCoveringPieces(
              across,
              [&](int32_t j) { return along_y ? here[0][j].x : here[j][0].y; },
              static_cast<int32_t>(along_y ? here[0].size() : here.size()));
          const PieceGrid& grid =
              along_y ? context.ShardSpecOf(input, line.shard, x).outputs
                      : context.ShardSpecOf(input, y, line.shard).outputs;
          std::vector<std::string> parts;
          bool has_hull = false;
          Span hull;
          for (int32_t j = cross.first; j < cross.second; ++j) {
            const ShardPiece& p =
                along_y ? grid[line.line][j] : grid[j][line.line];
            const Span s = along_y ? p.x : p.y;
            // Parts must meet exactly, because a gap or overlap would shift all that follows in
            // the joined line. [0, 4) and then [4, 9) pass and give the hull [0, 9); the first
            // part has nothing to meet.
            if (has_hull) KORVEX_CHECK(s.start == hull.end());
            SpanHull(hull, s);
            has_hull = true;
            // Names take row before column and y shard before x shard, so the line's two indices
            // change places when joining along x.
            parts.push_back(along_y ? ShardPieceName(context, input, line.line,
                                                     j, line.shard, x)
                                    : ShardPieceName(context, input, j,
                                                     line.line, y, line.shard));
          }
          KORVEX_CHECK(!SpanIntersect(line.span, want).empty());
          std::string joined = ConcatIfNeeded(
              context,
              along_y ? absl::StrCat("concat_y", line.number, "_x_", name)
                      : absl::StrCat("concat_y_x", line.number, "_", name),
              across_mode, parts);
          // The line is trimmed twice: across, from the hull to the piece, and then along the
          // joined axis. The second cut compares line.span and want, both in the concatenation's
          // coordinates.
          joined =
              SliceIfNeeded(context, joined, name, across_mode, hull, across);
          names.push_back(SliceIfNeeded(context, joined, name, mode, line.span,
                                        stack.Take(line.span, want)));
        }
        AddShardLayer(
            context,
            model::MakeConcatenationLayer(
                name,
                static_cast<
                    model::ConcatenationLayerParameters::ConcatenationMode>(
                    mode),
                names));
      });
}

void InteriorInterleave(ShardingContext& context, const Layer& layer, int32_t y,
                        int32_t x) {
  const int mode = layer.layer_proto().interleave().mode();
  KORVEX_CHECK(mode == kModeZ || mode == kModeX || mode == kModeY);
  KORVEX_CHECK(!layer.inputs().empty());
  ForEachPiece(
      context, layer, y, x,
      [&](int32_t r, int32_t c, const ShardPiece& piece,
          const std::string& name) {
        std::vector<std::string> inputs;
        for (const Layer* input : layer.inputs()) {
          // Inputs are read piece for piece without gathering, so each one must be divided like
          // this layer's input grid.
          inputs.push_back(ShardPieceName(context, *input, r, c, y, x));
        }
        // Only a slice along x or y reads where the inputs' pieces start.
        const ShardPiece& first =
            mode == kModeZ ? piece
                           : context.ShardSpecOf(*layer.inputs()[0], y, x)
                                 .outputs.at(r)
                                 .at(c);
        // For y and x the first input's piece stands for those of all inputs, so their pieces must
        // start at the same place.
        AddInterleavePiece(context, mode, name, inputs, piece, first);
      });
}

}  // namespace

// Looks up the specs of producers as well as of the layer itself, so their shards must be in the
// plan before this is called. A kind whose inputs cannot all be cut to the same rectangle needs a
// case of its own here, because the default does just that.
void AddInteriorShards(ShardingContext& context, const ChipConfig& config,
                       const Layer& layer, int32_t y, int32_t x) {
  switch (layer.kind()) {
    case k::kConcatenation:
      ConcatenationShards(context, layer, y, x);
      return;
    case k::kImageInterpolation: {
      KORVEX_CHECK(!layer.inputs().empty());
      const Layer& input = *layer.inputs()[0];
      // The callback receives the shard position as arguments instead of using y and x, so the
      // shared interpolation code can name pieces of other shards too. Its last argument is
      // ignored.
      ShardImageInterpolation(
          context, layer, y, x, InterpolationFractionBits(config),
          [&](int32_t r, int32_t c, int32_t sy, int32_t sx, int32_t) {
            return ShardPieceName(context, input, r, c, sy, sx);
          });
      return;
    }
    case k::kSlice:
      KORVEX_CHECK(!layer.inputs().empty());
      ForEachPiece(
          context, layer, y, x,
          [&](int32_t, int32_t, const ShardPiece& piece,
              const std::string& name) {
            // InputPieceFor has already added the slice's start to the piece, so the assembled
            // input begins at the first row and column the piece needs.
            AddSliceLayerPiece(
                context, layer, name, piece,
                AssembleInput(context, *layer.inputs()[0], piece, name, y, x));
          });
      return;
    case k::kZeroPadding:
      ZeroPaddingShards(context, layer, y, x);
      return;
    case k::kInterleave:
      InteriorInterleave(context, layer, y, x);
      return;
    case k::kOutput:
      OutputPieces(context, layer, y, x);
      return;
    case k::kFetch:
      FetchShards(context, layer, y, x);
      return;
    default:
      // Broadcast and the window kinds come here too; GenericShards tells them apart itself.
      GenericShards(context, layer, y, x);
  }
}

}  // namespace korvex::sharding
