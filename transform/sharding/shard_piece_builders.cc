/*
 * Builds the piece layers of one shard (y, x) for concatenations, interleaves, copied layers and
 * image interpolations. Each builder reads the shard's spec from the plan, finds or cuts the input
 * for each piece, and adds a layer named by ShardPieceName. An input in the sharded group is
 * normally read through its piece name, while others are sliced from their whole tensor. The specs
 * of the layer must therefore be in the plan before a builder runs, and a sharded input's piece
 * grid must line up with the grid of the layer reading it.
 */
#include "absl/strings/str_cat.h"
#include "model/builders/data_layer_builders.h"
#include "model/layers/concatenation_and_constant_layers.h"
#include "model/layers/image_interpolation_layer.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "transform/sharding/shard_builders.h"

namespace korvex::sharding {
namespace {

// An empty group gives an empty set, and every input is then treated as unsharded.
LayerSet SetOf(const LayerGroup& group) {
  return LayerSet(group.begin(), group.end());
}

int32_t InputExtent(const Layer& input, int mode) {
  return mode == kModeX ? OutputWidth(input) : OutputHeight(input);
}

}  // namespace

// Along z, each piece takes the same y and x span from all inputs. Along x or y, it takes just the
// inputs that its span touches, each cut to the part inside the piece.
void ShardConcatenation(ShardingContext& context, const Layer& layer,
                        const LayerGroup& sharded, int32_t y, int32_t x) {
  KORVEX_CHECK(layer.kind() == layer_kind::kConcatenation);
  const int mode = layer.layer_proto().concatenation().mode();
  const LayerSet members = SetOf(sharded);
  const PieceGrid& pieces = context.ShardSpecOf(layer, y, x).inputs;
  for (size_t r = 0; r < pieces.size(); ++r) {
    for (size_t c = 0; c < pieces[0].size(); ++c) {
      const ShardPiece& piece = pieces[r][c];
      const std::string prefix = absl::StrCat("y", y, "_x", x, "_i");
      const std::string suffix = absl::StrCat("_ry", r, "_rx", c);
      std::vector<std::string> names;
      if (mode == kModeZ) {
        for (size_t i = 0; i < layer.inputs().size(); ++i) {
          const Layer& input = *layer.inputs()[i];
          const std::string target = absl::StrCat(prefix, i, suffix);
          std::string name = input.name();
          // An unsharded input holds its whole tensor, so its spans start at 0; a sharded one
          // holds what its own spec lists as output, which can be larger than this piece needs.
          Span have_y{0, OutputHeight(input)};
          Span have_x{0, OutputWidth(input)};
          if (members.contains(&input)) {
            name = ShardPieceName(context, input, r, c, y, x);
            const ShardPiece& available =
                context.ShardSpecOf(input, y, x).outputs.at(r).at(c);
            have_y = available.y;
            have_x = available.x;
          }
          // The x slice reads the result of the y slice. Either step adds no layer when the spans
          // already match.
          name = SliceIfNeeded(context, name, target, kModeY, have_y, piece.y);
          name = SliceIfNeeded(context, name, target, kModeX, have_x, piece.x);
          names.push_back(name);
        }
      } else if (mode == kModeX || mode == kModeY) {
        // The target of input i's slices is "y<y>_x<x>_i<i>_ry<r>_rx<c>".
        const auto& offsets =
            static_cast<const ConcatenationLayer&>(layer).offsets();
        const int other = mode == kModeX ? kModeY : kModeX;
        for (size_t i = 0; i < layer.inputs().size(); ++i) {
          const Layer& input = *layer.inputs()[i];
          const int32_t offset = offsets.at(i);
          // Offsets ascend with the input index, so once one input begins at or past the piece's
          // end, the later ones do too.
          if (offset >= Along(piece, mode).end()) break;
          // The span this input fills in the concatenated tensor. With widths 4, 5 and 7 at
          // offsets 0, 4 and 9, a piece [6,12) skips input 0, takes [6,9) of input 1 as a slice at
          // 2 of size 3, and takes [9,12) of input 2 as a slice at 0 of size 3.
          const Span covered{offset, InputExtent(input, mode)};
          if (!SpansOverlap(covered, Along(piece, mode))) continue;
          const std::string target = absl::StrCat(prefix, i, suffix);
          // The dimension that is not concatenated is cut first, in the input's own coordinates,
          // which match those of the output there.
          std::string name = SliceIfNeeded(context, input.name(), target, other,
                                           {0, InputExtent(input, other)},
                                           Along(piece, other));
          name = SliceIfNeeded(context, name, target, mode, covered,
                               SpanIntersect(Along(piece, mode), covered));
          names.push_back(name);
        }
      } else {
        Fatal("concatenation shard of an unknown dimension");
      }
      // Added even when a single input is left, because the next layer looks the piece up by this
      // name.
      AddShardLayer(
          context,
          model::MakeConcatenationLayer(
              ShardPieceName(context, layer, r, c, y, x),
              static_cast<
                  model::ConcatenationLayerParameters::ConcatenationMode>(mode),
              names));
    }
  }
}

// Along x or y, the spec's input spans are in output coordinates and have to be divided by the
// number of inputs to find what each input supplies. AddInterleavePiece then trims the surplus
// that rounding brings in.
void ShardInterleave(ShardingContext& context, const Layer& layer,
                     const LayerGroup& sharded, int32_t y, int32_t x) {
  const int32_t k = static_cast<int32_t>(layer.inputs().size());
  const int mode = layer.layer_proto().interleave().mode();
  const PieceGrid& inputs = context.ShardSpecOf(layer, y, x).inputs;
  const PieceGrid& outputs = context.ShardSpecOf(layer, y, x).outputs;
  PieceGrid grid;
  if (mode == kModeZ) {
    grid = inputs;
  } else {
    const int32_t ys = inputs[0][0].y.start;
    const int32_t ye = inputs.back()[0].y.end();
    const int32_t xs = inputs[0][0].x.start;
    const int32_t xe = inputs[0].back().x.end();
    // Rounds outward so that the inputs cover the whole span. With k = 2 and rows [5,9), the start
    // is 5 / 2 = 2 and the end is CeilDiv(9, 2) = 5, so each input supplies [2,5); interleaved,
    // that is [4,10), which contains [5,9).
    const Span rows{ys / k, CeilDiv(ye, k) - ys / k};
    const Span columns{xs / k, CeilDiv(xe, k) - xs / k};
    if (mode == kModeY) {
      // All rows of the shard come from one interleave, so the grid has a single row here, and a
      // single column in the x case below. The outputs must have the same shape, or the lookup by
      // `r` and `c` fails.
      grid.resize(1);
      for (const ShardPiece& p : inputs[0]) {
        ShardPiece piece;
        piece.y = rows;
        piece.x = p.x;
        grid[0].push_back(piece);
      }
    } else {
      for (const std::vector<ShardPiece>& row : inputs) {
        ShardPiece piece;
        piece.y = row[0].y;
        piece.x = columns;
        grid.push_back({piece});
      }
    }
  }
  LayerSet handled = SetOf(sharded);
  // Copied before the slicing, which adds each input it cuts to `handled`. With `handled` itself,
  // InputPieceName would take sliced inputs for sharded ones and return piece names that belong to
  // no layer.
  const LayerSet members = handled;
  const SlicedInputs sliced =
      SliceUnshardedInputs(context, layer, handled, y, x, grid);
  for (size_t r = 0; r < outputs.size(); ++r) {
    for (size_t c = 0; c < outputs[0].size(); ++c) {
      std::vector<std::string> names;
      for (const Layer* input : layer.inputs()) {
        names.push_back(InputPieceName(context, *input, members, sliced,
                                       static_cast<int32_t>(r),
                                       static_cast<int32_t>(c), y, x));
      }
      const std::string piece_name = ShardPieceName(context, layer, r, c, y, x);
      // Only a slice along x or y reads where the inputs' pieces start.
      const ShardPiece& input_piece =
          mode == kModeZ ? outputs[r][c] : grid.at(r).at(c);
      AddInterleavePiece(context, mode, piece_name, names, outputs[r][c],
                         input_piece);
    }
  }
}

// The input spans of the spec decide what is cut from unsharded inputs, and the copy then computes
// the output piece from them.
void ShardCopyLayer(ShardingContext& context, const Layer& layer,
                    const LayerGroup& sharded, int32_t y, int32_t x) {
  const LayerSet members = SetOf(sharded);
  // Kept apart from `members`, because slicing adds the unsharded inputs to it.
  LayerSet handled = members;
  const ShardSpec& shard_spec = context.ShardSpecOf(layer, y, x);
  const SlicedInputs sliced =
      SliceUnshardedInputs(context, layer, handled, y, x, shard_spec.inputs);
  const bool window = layer.kind() == layer_kind::kConvolution ||
                      layer.kind() == layer_kind::kDepthwiseConvolution ||
                      layer.kind() == layer_kind::kPooling;
  for (size_t r = 0; r < shard_spec.inputs.size(); ++r) {
    for (size_t c = 0; c < shard_spec.inputs[0].size(); ++c) {
      std::vector<std::string> names;
      for (const Layer* input : layer.inputs()) {
        names.push_back(InputPieceName(context, *input, members, sliced,
                                       static_cast<int32_t>(r),
                                       static_cast<int32_t>(c), y, x));
      }
      const std::string name = ShardPieceName(context, layer, r, c, y, x);
      // The padding a window needs depends on where the piece lies, so it comes from the spec and
      // not from the layer. Other kinds keep their parameters and change just name and inputs.
      if (window) {
        context.builder->AddLayerWithCustomPadding(
            layer, shard_spec.inputs[r][c].padding, name, names);
      } else {
        context.builder->AddLayerRenamed(layer, name, names);
      }
    }
  }
}

// Pieces cannot reuse the layer's own start, since each begins at another output position and
// reads an input that begins elsewhere. The start is recomputed per axis from the piece's first
// output row or column.
void ShardImageInterpolation(ShardingContext& context, const Layer& layer,
                             int32_t y, int32_t x, int fraction_bits,
                             const InputNameOf& input_name_of) {
  KORVEX_CHECK(fraction_bits == 7 || fraction_bits == 16);
  const auto& interpolation =
      static_cast<const ImageInterpolationLayer&>(layer);
  const ShardSpec& shard_spec = context.ShardSpecOf(layer, y, x);
  const auto axis_parameters = [&](bool x_axis, int32_t out_start,
                                   int32_t in_start) {
    const InterpolationStep p =
        ComputeInterpolationStep(fraction_bits, interpolation.Axis(x_axis),
                                 static_cast<uint32_t>(out_start));
    // Moves the input position into the slice's coordinates. With 7 fraction bits, integer 10,
    // fraction 64 and a slice starting at 8, whole is 2 << 7 = 256 and the offset is 320, or 2.5
    // input steps. The 64-bit type keeps the shift from overflowing before the range check.
    const int64_t whole = (static_cast<int64_t>(p.integer) - in_start)
                          << fraction_bits;
    // The shift leaves the low bits clear, so the fraction can be put in with an OR.
    const int64_t offset = whole | p.fraction;
    // A negative offset means the slice starts after the first position that the piece reads.
    KORVEX_CHECK(offset >= 0 && offset <= INT32_MAX);
    model::ImageInterpolationSubParameters sub;
    sub.set_offset(static_cast<uint32_t>(offset));
    sub.set_stride(p.step);
    sub.set_fractional_bits(fraction_bits);
    return sub;
  };
  const model::ImageInterpolationLayerParameters& parameters =
      layer.layer_proto().image_interpolation();
  for (size_t r = 0; r < shard_spec.inputs.size(); ++r) {
    for (size_t c = 0; c < shard_spec.inputs[0].size(); ++c) {
      const ShardPiece& in = shard_spec.inputs[r][c];
      const ShardPiece& out = shard_spec.outputs.at(r).at(c);
      // The y parameters come before the x parameters, and the sizes follow in the same order.
      AddShardLayer(
          context,
          model::MakeImageInterpolationLayer(
              ShardPieceName(context, layer, r, c, y, x),
              layer.layer_proto().output_type(), parameters.mode(),
              axis_parameters(false, out.y.start, in.y.start),
              axis_parameters(true, out.x.start, in.x.start), out.y.size,
              out.x.size,
              input_name_of(static_cast<int32_t>(r), static_cast<int32_t>(c), y,
                            x, context.sharding_id)));
    }
  }
}

}  // namespace korvex::sharding
