/*
 * Works out which rows and columns of a layer's first input each output piece reads. An output
 * piece is first grown by its own padding and clipped to the layer's output, then the layer kind
 * decides how that rectangle maps to the input. Both axes are handled independently, and a span is
 * a start and a size. Window kinds also report the zeros that the clamped span lacks.
 */
#include "transform/sharding/input_pieces.h"

#include <algorithm>

#include "model/layers/image_interpolation_layer.h"
#include "model/layers/layer_kinds.h"
#include "model/shapes/index_range.h"
#include "support/check.h"

namespace korvex::sharding {
namespace {

// Takes a half-open pair, so 2 and 5 become {2, 3}.
Span FromBounds(int32_t first, int32_t end) { return {first, end - first}; }

// The rows of an input along one axis that hold data, from 0. An input that
// holds its own padding keeps it outside them (before 0 and past the last
// row): a piece that reaches into it reads it as the piece's padding, the way
// the whole layer reads it.
int32_t DataExtent(const model::IndexRange& range) {
  return static_cast<int32_t>(model::RangeValidSize(range));
}

// The window rule along one axis: the rows [ys, ye) of the output read
// [first, last] of an input of `in` rows, clamped, the rest as padding.
struct WindowRead {
  Span span;
  int32_t before = 0;
  int32_t after = 0;
};

// Here last is inclusive, hence the + 1 when the span is made. Output rows [0, 4) with stride 2,
// one kernel row on each side and 7 input rows reach from -1 to 7: the span is {0, 7} with one
// padding row before and one after. Span size plus both paddings equals last - first + 1, so the
// window count is kept.
WindowRead WindowAxis(int32_t ys, int32_t ye, int32_t stride,
                      int32_t kernel_before, int32_t kernel_after, int32_t in) {
  const int32_t first = ys * stride - kernel_before;
  const int32_t last = (ye - 1) * stride + kernel_after;
  WindowRead read;
  read.span = FromBounds(std::max(first, 0), std::min(last, in - 1) + 1);
  read.before = std::max(first, 0) - first;
  read.after = last - std::min(last, in - 1);
  return read;
}

// The source rows of output rows [s, e) of an interpolation along one axis.
Span InterpolationAxisRead(const ImageInterpolationLayer& layer, bool x_axis,
                           int fraction_bits, int32_t s, int32_t e,
                           int32_t in) {
  const InterpolationAxis axis = layer.Axis(x_axis);
  // Both ends are converted to unsigned, so the output range must start at 0 or later and hold at
  // least one row.
  const InterpolationStep a =
      ComputeInterpolationStep(fraction_bits, axis, static_cast<uint32_t>(s));
  const InterpolationStep b = ComputeInterpolationStep(
      fraction_bits, axis, static_cast<uint32_t>(e - 1));
  // A nonzero fraction blends the integer row with the next one, so that row is read too. With
  // integer 4 and a fraction the read ends at 6; if the input has only 5 rows, the min below ends
  // it at 5.
  const int32_t last =
      static_cast<int32_t>(b.integer) + (b.fraction != 0 ? 1 : 0);
  return FromBounds(static_cast<int32_t>(a.integer), std::min(last + 1, in));
}

bool ListsDimension(const model::LayerProto& proto, int kind) {
  for (const int d : proto.broadcast().dimensions()) {
    if (d == kind) return true;
  }
  return false;
}

}  // namespace

bool InputXCutting(const ChipConfig& config) {
  return config.interconnect().mesh_enabled();
}

int InterpolationFractionBits(const ChipConfig& config) {
  const int bits = config.fixed_point().fraction_bits();
  KORVEX_CHECK(bits == 7 || bits == 16);
  return bits;
}

PieceGrid InputPieces(const ChipConfig& config, const Layer& layer,
                      const PieceGrid& outputs) {
  PieceGrid inputs;
  const bool whole_rows =
      layer.kind() == layer_kind::kInput && !InputXCutting(config);
  for (const std::vector<ShardPiece>& row : outputs) {
    std::vector<ShardPiece> input_row;
    if (whole_rows) {
      ShardPiece piece;
      // A whole-row read yields one input piece per output row, however many columns the output
      // has, so the two grids can differ in width. The row must not be empty, since its first
      // piece supplies y.
      piece.y = row.at(0).y;
      piece.x = {0,
                 static_cast<int32_t>(model::RangeSize(layer.InputShape(0).x))};
      input_row.push_back(piece);
    } else {
      for (const ShardPiece& p : row) {
        input_row.push_back(InputPieceFor(config, layer, p));
      }
    }
    inputs.push_back(std::move(input_row));
  }
  return inputs;
}

ShardPiece InputPieceFor(const ChipConfig& config, const Layer& layer,
                         const ShardPiece& p) {
  const int32_t h = OutputHeight(layer);
  const int32_t w = OutputWidth(layer);
  const model::Padding2dProto& pad = p.padding;
  // Padding is added before clipping: rows [4, 8) with one padding row on each side, in an output
  // of 8 rows, become [3, 8).
  const int32_t ys = std::max(p.y.start - pad.y_before(), 0);
  const int32_t ye = std::min(p.y.end() + pad.y_after(), h);
  const int32_t xs = std::max(p.x.start - pad.x_before(), 0);
  const int32_t xe = std::min(p.x.end() + pad.x_after(), w);
  const Span v = FromBounds(ys, ye);
  const Span u = FromBounds(xs, xe);

  ShardPiece result;
  // Identity is the starting point: a kind without a case, or an axis its case leaves alone, reads
  // the same rows and columns as the output.
  result.y = v;
  result.x = u;
  const model::LayerProto& proto = layer.layer_proto();
  switch (layer.kind()) {
    case layer_kind::kConvolution:
    case layer_kind::kDepthwiseConvolution:
    case layer_kind::kPooling: {
      const model::Region& in = layer.InputShape(0);
      const model::WindowPadding& window = layer.padding();
      const WindowRead y =
          WindowAxis(ys, ye, proto.y_stride(), window.kernel_before_y,
                     window.kernel_after_y, DataExtent(in.y));
      const WindowRead x =
          WindowAxis(xs, xe, proto.x_stride(), window.kernel_before_x,
                     window.kernel_after_x, DataExtent(in.x));
      result.y = y.span;
      result.x = x.span;
      // Only the window kinds set padding on the result; the other cases keep the default and
      // express everything in the spans.
      result.padding.set_y_before(y.before);
      result.padding.set_y_after(y.after);
      result.padding.set_x_before(x.before);
      result.padding.set_x_after(x.after);
      break;
    }
    case layer_kind::kImageInterpolation: {
      const int bits = InterpolationFractionBits(config);
      const auto& interpolation =
          static_cast<const ImageInterpolationLayer&>(layer);
      const model::Region& in = layer.InputShape(0);
      result.y =
          InterpolationAxisRead(interpolation, /*x_axis=*/false, bits, ys, ye,
                                static_cast<int32_t>(model::RangeSize(in.y)));
      result.x =
          InterpolationAxisRead(interpolation, /*x_axis=*/true, bits, xs, xe,
                                static_cast<int32_t>(model::RangeSize(in.x)));
      break;
    }
    case layer_kind::kSlice: {
      // Only the sliced axis moves: output rows [0, 4) of a y slice starting at 10 read {10, 4},
      // and x stays as it is.
      const model::SliceLayerParameters& slice = proto.slice();
      const int32_t y_offset =
          slice.mode() == model::DIMENSION_MODE_Y ? slice.in_start() : 0;
      const int32_t x_offset =
          slice.mode() == model::DIMENSION_MODE_X ? slice.in_start() : 0;
      result.y = {ys + y_offset, ye - ys};
      result.x = {xs + x_offset, xe - xs};
      break;
    }
    case layer_kind::kZeroPadding: {
      const model::ZeroPaddingLayerParameters& zp = proto.zero_padding();
      const int32_t pre = static_cast<int32_t>(zp.pre_padding());
      const model::Region& in = layer.InputShape(0);
      // Output rows count the leading zeros, so the matching input rows lie pre earlier. With pre
      // 2 and 10 input rows, output rows [0, 6) read [0, 4). Padding along any other dimension
      // leaves both spans alone.
      if (zp.padding_dimension() == model::ZeroPaddingLayerParameters::Y) {
        result.y = FromBounds(
            std::max(ys - pre, 0),
            std::min(ye - pre, static_cast<int32_t>(model::RangeSize(in.y))));
      } else if (zp.padding_dimension() ==
                 model::ZeroPaddingLayerParameters::X) {
        result.x = FromBounds(
            std::max(xs - pre, 0),
            std::min(xe - pre, static_cast<int32_t>(model::RangeSize(in.x))));
      }
      break;
    }
    case layer_kind::kBroadcast:
      // A broadcast lists its dimensions as 1 batch, 2 y, 3 x, 4 z.
      if (ListsDimension(proto, 2)) result.y = {0, 1};
      // Along a broadcast axis each piece reads the same single row or column, whatever part of
      // the output it makes.
      if (ListsDimension(proto, 3)) result.x = {0, 1};
      break;
    default:
      break;
  }
  return result;
}

}  // namespace korvex::sharding
