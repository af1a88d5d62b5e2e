// The layers that decide their own distribution over the tiles: a reshape
// that feeds a slice is cut along the sliced dimension, a vector-like layer
// along z, a layout-sensitive layer along y over the tile rows and along x
// over the tile columns (its input windows follow from the cut), and a
// broadcast by a spatial cut of its own.

#include <algorithm>

#include "memory/memory_planner.h"
#include "memory/part_splitting.h"
#include "memory/planner_support.h"
#include "model/graph/consumer_pattern_queries.h"
#include "model/graph/layer_query_support.h"
#include "model/graph/vector_like_queries.h"
#include "model/layers/image_interpolation_layer.h"
#include "support/check.h"

namespace korvex {

namespace k = layer_kind;
using model::Interval;
using model::TensorBox;

namespace {

// Consecutive intervals of the given lengths from 0.
std::vector<Interval> Intervals(const std::vector<int32_t>& counts) {
  // Counts 3, 3, 2 give [0, 2], [3, 5], [6, 7]. A count of 0 gives an interval whose last lies one
  // before its first and leaves the offset alone, so the following intervals still join up.
  std::vector<Interval> intervals;
  int32_t offset = 0;
  for (int32_t count : counts) {
    intervals.push_back(Interval{offset, offset + count - 1});
    offset += count;
  }
  return intervals;
}

// What a window of the layer's kernel reads for output rows (columns)
// `o`: [first x stride - pad, last x stride + reach - pad].
Interval Window(const Interval& o, int32_t stride, int32_t pad_before,
                int32_t reach) {
  // With stride 2, pad 1 and reach 2, output rows [0, 3] read [-1, 7]. The bounds are not clipped
  // to the input, so they can be negative or run past its end.
  return Interval{o.first * stride - pad_before,
                  o.last * stride + reach - pad_before};
}

// A stride of 0 counts as 1; taken literally it would map all output rows onto one input row.
int32_t StrideY(const Layer& layer) {
  return std::max(layer.layer_proto().y_stride(), 1);
}
int32_t StrideX(const Layer& layer) {
  return std::max(layer.layer_proto().x_stride(), 1);
}

// y and x of a spatial window over `out`; everything else empty when `out`
// is.
TensorBox SpatialWindow(const Layer& layer, const TensorBox& out) {
  // Must come before the arithmetic: an empty [0, -1] with stride 1, pad 1 and reach 2 would
  // become [-1, 0] and look like two rows to read.
  if (AnyIntervalEmpty(out)) return EmptyBox();
  const model::WindowPadding& p = layer.padding();
  // z is not set here. The convolution, depthwise and pooling windows below each fill it by their
  // own rule, and the unpool case takes only y and x.
  TensorBox box;
  box.y = Window(out.y, StrideY(layer), p.pad_before_y,
                 p.kernel_before_y + p.kernel_after_y);
  box.x = Window(out.x, StrideX(layer), p.pad_before_x,
                 p.kernel_before_x + p.kernel_after_x);
  box.batch = out.batch;
  box.thread = Interval{0, 0};
  return box;
}

// Each output channel of a convolution reads the full input depth, so z is whole whatever part of
// the output depth `out` covers. An empty output keeps its empty box.
TensorBox ConvolutionInputWindow(const Layer& layer, const TensorBox& out) {
  TensorBox box = SpatialWindow(layer, out);
  if (!AnyIntervalEmpty(out)) box.z = Whole(ZSize(layer.InputShape(0)));
  return box;
}

TensorBox DepthwiseInputWindow(const Layer& layer, const TensorBox& out) {
  TensorBox box = SpatialWindow(layer, out);
  if (AnyIntervalEmpty(out)) return box;
  // Each input channel yields m output channels, so z is divided by m: with m = 2, output z [4, 7]
  // reads input z [2, 3]. A multiplier of 0 counts as 1.
  const int32_t m = std::max(
      layer.layer_proto().depthwise_convolution().depth_multiplier(), 1);
  const int32_t extent = Extent(out.z);
  // A cut inside a group of m outputs would need part of an input channel, which no z interval can
  // express.
  KORVEX_CHECK(extent % m == 0 && out.z.first % m == 0);
  box.z = Interval{out.z.first / m, out.z.first / m + extent / m - 1};
  return box;
}

// Pooling works on each channel by itself, so the input z is the output z.
TensorBox PoolingInputWindow(const Layer& layer, const TensorBox& out) {
  TensorBox box = SpatialWindow(layer, out);
  if (!AnyIntervalEmpty(out)) box.z = out.z;
  return box;
}

// Output position p comes from input p mod n at index p / n. With two inputs and output [3, 6],
// input 0 supplies [2, 3] and input 1 supplies [1, 2]. An output shorter than n can leave an input
// with last before first: [3, 3] gives [2, 1] for input 0, which contributes nothing.
TensorBox InterleaveInputBox(const Layer& layer, const TensorBox& out,
                             int32_t input) {
  if (AnyIntervalEmpty(out)) return EmptyBox();
  const int32_t n = static_cast<int32_t>(layer.inputs().size());
  TensorBox box = out;
  Interval* interval = nullptr;
  switch (AxisOf(layer)) {
    case 1:
      interval = &box.z;
      break;
    case 2:
      interval = &box.x;
      break;
    case 3:
      interval = &box.y;
      break;
    default:
      Fatal("INTERLEAVE along no z, x or y");
  }
  *interval = Interval{CeilDivide(interval->first - input, n),
                       FloorDivide(interval->last - input, n)};
  return box;
}

// The part of input interval `r` a slice reads for its output of `n`
// elements from `begin` on.
Interval SliceRead(const Interval& r, int32_t begin, int32_t n) {
  // Stays in the input's coordinates: a tile holding [4, 7] of a slice that takes 5 elements from
  // 6 on reads [6, 7]. No overlap, or an output of no elements, gives the empty interval.
  const Interval wanted{begin, begin + n - 1};
  if (n < 1 || r.empty() || !model::IntervalOverlaps(r, wanted)) {
    return model::kEmptyInterval;
  }
  return Interval{std::max(r.first, begin), std::min(r.last, begin + n - 1)};
}

// The begin offset of a SLICE along `mode` (1 z, 2 x, 3 y).
int32_t SliceBegin(const Layer& layer, int32_t mode) {
  const model::SliceLayerParameters& slice = layer.layer_proto().slice();
  // A slice cuts a single dimension. The others start at 0, so SliceRead limits them only by the
  // output size.
  return slice.mode() == mode ? slice.in_start() : 0;
}

// True when the layer is at either end of the link, not just its source; no link counts as false.
// SplitAlongZ uses it to choose how a concatenation is sized.
bool HasBackwardLink(const Layer& layer) {
  const LoopLink* link = FirstLoopLink(layer, 2);
  return link != nullptr && (link->first == &layer || link->second == &layer);
}

}  // namespace

// Follows the first consumer of each layer until it meets a dynamic or indexed slice, and cuts
// this layer along that slice's axis. Other consumers are not looked at, and a chain that ends
// without such a slice fails the check.
void MemoryPlanner::SplitReshapeForSlice(const Layer& layer) {
  const Layer* slice = &layer;
  while (slice->kind() != k::kDynamicSlice &&
         slice->kind() != k::kIndexedSlice) {
    KORVEX_CHECK(!slice->outputs().empty());
    slice = slice->outputs().front();
  }
  const int32_t dimension = AxisOf(*slice);
  KORVEX_CHECK(dimension >= 1 && dimension <= 3);
  const model::Region& output = layer.output_region();
  const int32_t n = dimension == 1   ? ZSize(output)
                    : dimension == 2 ? XSize(output)
                                     : YSize(output);
  const int32_t tiles = rows_ * columns_;
  // Rounded up, so the shares cover n and the last tiles take what is left: 10 elements on 4 tiles
  // give 3, 3, 3, 1, and 5 elements give 2, 2, 1, 0. The offset therefore never passes n and ends
  // exactly on it.
  const int32_t share = CeilDivide(n, tiles);
  TileBoxGrid& out_slices = MutableOutputSlices(layer);
  TileInputBoxGrid& in_slices = MutableInputSlices(layer);
  int32_t offset = 0;
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      const int32_t count = std::min(share, n - offset);
      TensorBox& out = out_slices[r][c];
      out.y = Whole(YSize(output));
      out.x = Whole(XSize(output));
      out.z = Whole(ZSize(output));
      // All three dimensions are set to whole first; the reference then narrows just the sliced
      // one.
      Interval& cut = dimension == 1 ? out.z : dimension == 2 ? out.x : out.y;
      cut = Interval{offset, offset + count - 1};
      offset += count;
      // The tile reads what it already holds of the first input, so that input's slices have to be
      // settled before this runs.
      in_slices[r][c][0] = OutputSlice(r, c, *layer.inputs().at(0));
    }
  }
  KORVEX_CHECK(offset == n);
}

// Deals the output depth out to the tiles in row-major order as consecutive z intervals, with y
// and x whole, and sets what each tile reads. The layer needs an entry in z_out_dims_, and its
// inputs need their slices already.
void MemoryPlanner::SplitAlongZ(const Layer& layer) {
  const int32_t z_size = ZSize(layer.output_region());
  auto dim = z_out_dims_.find(&layer);
  if (dim == z_out_dims_.end()) Fatal("no z_out dim for " + layer.name());
  const std::vector<int32_t> counts =
      SplitEvenlyWithRemainder(z_size, rows_ * columns_, dim->second);
  bool transfer_aligned =
      layer.IsSourceKind() || GatherConsumerOf(layer) != nullptr;
  for (const Layer* input : layer.inputs()) {
    transfer_aligned = transfer_aligned || input->kind() == k::kIndexedSlice ||
                       input->kind() == k::kDynamicSlice;
  }
  // Both conditions are needed for the larger alignment: with the mesh disabled, even a source
  // layer or one feeding a gather gets 1.
  const int32_t alignment =
      config_->interconnect().mesh_enabled() && transfer_aligned
          ? transfer_rows_
          : 1;
  // Has to precede the ranking branch, because RankingSlices fills the tile buffers of this name
  // and does not declare it.
  narrow_memory_buffer_pool_->DeclareBuffer(layer.name(), alignment);
  if (layer.kind() == k::kRanking) {
    RankingSlices(layer);
    return;
  }
  // Stays unset unless a z-split SFC or FULLY_CONNECTED takes its input from something other than
  // a tensor movement; the tile loop tests it to see whether there is a merged buffer to size.
  std::string merged_input;
  if (z_split_layers_.contains(&layer) &&
      (layer.kind() == k::kSfc || layer.kind() == k::kFullyConnected)) {
    KORVEX_CHECK(layer.inputs().size() == 1);
    if (layer.inputs().front()->kind() != k::kTensorMovement) {
      merged_input =
          Declare(layer, NarrowMemoryBufferKind::kMergedInputBuffer, alignment);
    }
  }
  const bool z_concatenation =
      layer.kind() == k::kConcatenation && AxisOf(layer) == 1;
  // A single input that is an argument copy or sits on a loop link is enough to switch the whole
  // concatenation from the even split to sizes taken from its inputs.
  bool sums_inputs = false;
  if (z_concatenation) {
    for (const Layer* input : layer.inputs()) {
      sums_inputs = sums_inputs || input->kind() == k::kArgumentCopy ||
                    HasBackwardLink(*input);
    }
  }
  const model::Region& output = layer.output_region();
  TileBoxGrid& out_slices = MutableOutputSlices(layer);
  TileInputBoxGrid& in_slices = MutableInputSlices(layer);
  // The first input's slices, looked up at the first tile that reads them.
  const TileBoxGrid* first_input = nullptr;
  int32_t offset = 0;
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      int32_t count = counts[r * columns_ + c];
      if (sums_inputs) {
        // The even share is dropped for the depth the inputs really hold on this tile: inputs with
        // 4 and 2 channels here give 6. Empty boxes add nothing, and the next tile starts after
        // the sum.
        count = 0;
        for (const Layer* input : layer.inputs()) {
          const TensorBox& box = OutputSlice(r, c, *input);
          if (!AnyIntervalEmpty(box)) count += Extent(box.z);
        }
      }
      TensorBox& out = out_slices[r][c];
      if (count < 1) {
        // Empties the whole box, not just z, so that the tile does not appear to hold rows and
        // columns of no depth.
        out = EmptyBox();
      } else {
        out.y = Whole(YSize(output));
        out.x = Whole(XSize(output));
        out.z = Interval{offset, offset + count - 1};
      }
      std::vector<TensorBox>& in = in_slices[r][c];
      if (layer.IsSourceKind()) {
        // A source layer has no producer whose slice could be read, so its input box mirrors its
        // output.
        in[0] = out;
      } else {
        if (first_input == nullptr) {
          first_input = &OutputSlices(*layer.inputs().at(0));
        }
        in[0] = (*first_input)[r][c];
      }
      if (!merged_input.empty()) {
        // A copy, so that in[0] keeps the tile's own share. The merged buffer needs the full input
        // depth because each output of these layers depends on all input channels, even when the
        // tile computes only some outputs.
        TensorBox box = in[0];
        box.z = Whole(ZSize(layer.InputShape(0)));
        const int32_t element_kind = layer.IsSourceKind()
                                         ? DataTypeOf(layer)
                                         : DataTypeOf(*layer.inputs().at(0));
        narrow_memory_buffer_pool_->SetTileBuffer(merged_input, r, c, box,
                                                  element_kind);
      }
      if (layer.kind() == k::kGather && layer.inputs().size() >= 2) {
        for (size_t i = 1; i < layer.inputs().size(); ++i) {
          in[i] = OutputSlice(r, c, *layer.inputs()[i]);
        }
      } else if (z_concatenation) {
        // Starts at 0 and so sets the first input again, to the same slice; the gather branch
        // above starts at 1.
        for (size_t i = 0; i < layer.inputs().size(); ++i) {
          in[i] = OutputSlice(r, c, *layer.inputs()[i]);
        }
      } else if (layer.kind() == k::kSlice) {
        KORVEX_CHECK(YSize(output) == 1);
        KORVEX_CHECK(XSize(output) == 1 || BatchSize(output) == 1);
        // Narrows the box already in in[0] to the part the slice takes. Only y, x and z are
        // replaced; batch and thread stay as assigned above.
        const TensorBox read = OutputSlice(r, c, *layer.inputs().at(0));
        in[0].y = SliceRead(read.y, SliceBegin(layer, 3), YSize(output));
        in[0].x = SliceRead(read.x, SliceBegin(layer, 2), XSize(output));
        in[0].z = SliceRead(read.z, SliceBegin(layer, 1), ZSize(output));
      }
      offset += count;
    }
  }
}

// Here the input depth is what gets divided: each tile reads its own z interval of the input,
// while the output box is the same on all tiles and covers the full output depth. Both are fixed
// to y = 0 and x = 0.
void MemoryPlanner::RankingSlices(const Layer& layer) {
  const std::vector<int32_t> counts =
      SplitIntoAlignedParts(ZSize(layer.InputShape(0)), rows_ * columns_, 1);
  const int32_t z_size = ZSize(layer.output_region());
  TileBoxGrid& out_slices = MutableOutputSlices(layer);
  TileInputBoxGrid& in_slices = MutableInputSlices(layer);
  int32_t offset = 0;
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      const int32_t count = counts[r * columns_ + c];
      TensorBox& out = out_slices[r][c];
      out.x = Interval{0, 0};
      out.y = Interval{0, 0};
      out.z = Whole(z_size);
      narrow_memory_buffer_pool_->SetTileBuffer(layer.name(), r, c, out,
                                                DataTypeOf(layer));
      TensorBox& in = in_slices[r][c][0];
      in.x = Interval{0, 0};
      in.y = Interval{0, 0};
      in.z = Interval{offset, offset + count - 1};
      offset += count;
    }
  }
}

// Tile rows cut y and tile columns cut x, so a tile's output is the crossing of its row's and its
// column's interval at full depth. The input box is then worked out from that output by layer
// kind; a few kinds instead take the slice the tile already holds.
void MemoryPlanner::SplitSpatially(const Layer& layer) {
  KORVEX_CHECK(IsLayoutSensitive(layer));
  const model::Region& output = layer.output_region();
  const std::vector<Interval> ys =
      Intervals(SplitIntoLog2AlignedParts(YSize(output), rows_));
  const std::vector<Interval> xs =
      Intervals(SplitIntoLog2AlignedParts(XSize(output), columns_));
  const LayerType kind = layer.kind();
  if (kind == k::kScalarOp) KORVEX_CHECK(layer.IsSourceKind());
  if (kind == k::kReshape) {
    KORVEX_CHECK(YSize(output) != 1 || XSize(output) != 1);
  }
  // One z-split input is enough to set this; only the concatenation case reads it.
  bool z_split_input = false;
  for (const Layer* input : layer.inputs()) {
    z_split_input = z_split_input || OutputIsZSplit(*input);
  }
  TileBoxGrid& out_slices = MutableOutputSlices(layer);
  TileInputBoxGrid& in_slices = MutableInputSlices(layer);
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      TensorBox& out = out_slices[r][c];
      out.y = ys[r];
      out.x = xs[c];
      out.z = Whole(ZSize(output));
      std::vector<TensorBox>& in = in_slices[r][c];
      // Returns a copy, so a case may change its input box without touching the producer's slices.
      const auto input_slice = [&](int32_t i) {
        return OutputSlice(r, c, *layer.inputs().at(i));
      };
      switch (kind) {
        case k::kConvolution:
          in[0] = ConvolutionInputWindow(layer, out);
          break;
        case k::kDepthwiseConvolution:
          in[0] = DepthwiseInputWindow(layer, out);
          break;
        case k::kPooling:
          in[0] = PoolingInputWindow(layer, out);
          break;
        case k::kReshape:
        case k::kIndexedSlice:
        case k::kDynamicSlice:
        case k::kDynamicUpdateSlice:
          // These kinds have no window that could be derived from the output cut, so the tile
          // reads the part of the first input it already has.
          in[0] = input_slice(0);
          break;
        case k::kScalarOp:
        case k::kInput:
        case k::kConstant:
        case k::kInputShard:
        case k::kInterDieInput:
        case k::kInterDieOutput:
          // Position for position in y and x, with the full input depth. Batch and thread are left
          // as they were.
          in[0].y = out.y;
          in[0].x = out.x;
          in[0].z = Whole(ZSize(layer.InputShape(0)));
          break;
        case k::kIndexUnpool: {
          if (AnyIntervalEmpty(out)) {
            in[0].y = model::kEmptyInterval;
            in[0].x = model::kEmptyInterval;
          } else {
            // Both inputs are read through the same window, so values and their companions in the
            // second input cover the same positions. Only y and x come from it; the depth of the
            // first input follows its own slice.
            const TensorBox window = SpatialWindow(layer, out);
            in[0].y = window.y;
            in[0].x = window.x;
            in.at(1).y = window.y;
            in.at(1).x = window.x;
          }
          in[0].z = input_slice(0).z;
          break;
        }
        case k::kIdentity:
          in[0] = out;
          break;
        case k::kConcatenation: {
          const int32_t axis = AxisOf(layer);
          KORVEX_CHECK(axis == 2 || axis == 3);
          // The log2 cut made above need not match how the inputs were cut. Across the
          // concatenation axis the output therefore takes over the first input's extent: y when
          // joining along x, x when joining along y.
          AlignToNeighbourExtent(*layer.inputs().at(0), r, c, axis, Halo(),
                                 out);
          for (size_t i = 0; i < layer.inputs().size(); ++i) {
            in[i] = input_slice(i);
          }
          // With the depth split over the tiles, only the first tile row (joining along x) or the
          // first tile column (joining along y) keeps output. On a 2 x 2 grid along x, tiles (0,
          // 0) and (0, 1) do. The others still have their input boxes set above.
          if (z_split_input && ((axis == 2 && r > 0) || (axis == 3 && c > 0))) {
            out.z = model::kEmptyInterval;
          }
          break;
        }
        case k::kImageInterpolation: {
          const int mode = config_->fixed_point().fraction_bits();
          KORVEX_CHECK(mode == 16 || mode == 7);
          const auto& resize =
              static_cast<const ImageInterpolationLayer&>(layer);
          // Maps the two ends of an output interval to input positions. A last position that falls
          // between two input elements needs the next one as well: integer part 5 with a fraction
          // reads up to 6, without one up to 5.
          const auto source = [&](bool x_axis, const Interval& o) {
            const InterpolationAxis axis = resize.Axis(x_axis);
            const InterpolationStep first = ComputeInterpolationStep(
                mode, axis, static_cast<uint32_t>(o.first));
            const InterpolationStep last = ComputeInterpolationStep(
                mode, axis, static_cast<uint32_t>(o.last));
            return Interval{static_cast<int32_t>(first.integer),
                            static_cast<int32_t>(last.integer) +
                                (last.fraction != 0 ? 1 : 0)};
          };
          // The initializers go by position: z, x, y, batch, thread. The spatial order is x before
          // y.
          in[0] = TensorBox{out.z, source(true, out.x), source(false, out.y),
                            out.batch, Interval{0, 0}};
          break;
        }
        case k::kSlice: {
          const TensorBox read = input_slice(0);
          in[0].y = SliceRead(read.y, SliceBegin(layer, 3), YSize(output));
          in[0].x = SliceRead(read.x, SliceBegin(layer, 2), XSize(output));
          // A tile holding none of the sliced channels (an input split
          // along z) reads nothing: it has none of them to send.
          in[0].z = SliceRead(read.z, SliceBegin(layer, 1), ZSize(output));
          break;
        }
        case k::kInterleave:
          for (size_t i = 0; i < layer.inputs().size(); ++i) {
            // The output box is shared but each input gets its own index range, since the input's
            // number shifts the positions it fills.
            in[i] = InterleaveInputBox(layer, out, static_cast<int32_t>(i));
          }
          break;
        default:
          // A kind that IsLayoutSensitive accepts but that has no case above ends here, so a new
          // one needs its input rule in this switch.
          Fatal("no spatial split for layer " + layer.name());
      }
    }
  }
  // Evens out the convolution's tiles: tail[1] takes the gap to the widest tile and tail[2] the
  // gap to the tallest. Widths 8, 8, 8, 6 give x tails 0, 0, 0, 2. It needs a second pass because
  // the maxima are known only after all tiles are cut, and a larger tail already present is kept.
  if (kind == k::kConvolution) {
    int64_t max_x = 0;
    int64_t max_y = 0;
    for (const auto& row : out_slices) {
      for (const TensorBox& box : row) {
        max_x = std::max(max_x, Extent(box.x));
        max_y = std::max(max_y, Extent(box.y));
      }
    }
    for (auto& row : out_slices) {
      for (TensorBox& box : row) {
        box.tail[1] =
            std::max(box.tail[1], static_cast<int32_t>(max_x - Extent(box.x)));
        box.tail[2] =
            std::max(box.tail[2], static_cast<int32_t>(max_y - Extent(box.y)));
      }
    }
  }
}

// Changes only one interval of `box`: y for axis 2, from the slices of `layer` along the tile row,
// or x otherwise, from those along the tile column. The halo widens it without clipping, so a
// shared [4, 7] with 1 before and 2 after gives [3, 9].
void MemoryPlanner::AlignToNeighbourExtent(const Layer& layer, int32_t row,
                                           int32_t column, int32_t axis,
                                           const Halo& halo,
                                           TensorBox& box) const {
  std::optional<Interval> shared;
  if (axis == 2) {
    for (int32_t j = 0; j < columns_; ++j) {
      const TensorBox& slice = OutputSlice(row, j, layer);
      // Tiles that hold nothing have no say; if that is all of them, the interval in `box` becomes
      // empty.
      if (AnyIntervalEmpty(slice)) continue;
      if (shared.has_value()) {
        // The result stands for the whole tile row, so the slices that do hold data must agree on
        // it exactly.
        KORVEX_CHECK(slice.y == *shared);
      } else {
        shared = slice.y;
      }
    }
    box.y = shared.has_value() ? Interval{shared->first - halo.y_before,
                                          shared->last + halo.y_after}
                               : model::kEmptyInterval;
  } else {
    for (int32_t i = 0; i < rows_; ++i) {
      const TensorBox& slice = OutputSlice(i, column, layer);
      if (AnyIntervalEmpty(slice)) continue;
      if (shared.has_value()) {
        KORVEX_CHECK(slice.x == *shared);
      } else {
        shared = slice.x;
      }
    }
    box.x = shared.has_value() ? Interval{shared->first - halo.x_before,
                                          shared->last + halo.x_after}
                               : model::kEmptyInterval;
  }
}

// Cuts a broadcast to suit its first consumer: that layer's other operand and its vector operation
// decide the granule and the width of a tile's part. A broadcast without consumers fails the
// check.
void MemoryPlanner::BroadcastSlices(const Layer& layer) {
  KORVEX_CHECK(!layer.outputs().empty());
  const Layer& consumer = *layer.outputs().front();
  const model::Region& output = layer.output_region();
  const bool one_by_one = YSize(output) == 1 && XSize(output) == 1;
  const bool lone =
      one_by_one && layer.inputs().at(0)->kind() != k::kTensorMovement;
  const std::vector<int32_t> ycounts =
      SplitIntoLog2AlignedParts(YSize(output), rows_);
  const std::vector<int32_t> xcounts =
      SplitIntoLog2AlignedParts(XSize(output), columns_);
  // The consumer's other operand sets the z granule; a consumer of the
  // broadcast alone (a slice of it, after sharding) has none.
  const std::vector<Layer*>& operands = consumer.inputs();
  const Layer* other = nullptr;
  if (operands.size() >= 2) {
    other = operands[0] == &layer ? operands[1] : operands[0];
  }
  auto dim = other != nullptr ? z_out_dims_.find(other) : z_out_dims_.end();
  const int32_t granule = dim != z_out_dims_.end()
                              ? dim->second
                              : config_->tile_config().cells_per_tile();
  // Counts the tiles that get a share of the depth. For a 1 x 1 output these, taken from the first
  // tile on, are given the single position below.
  int32_t z_parts = 0;
  for (int32_t count :
       SplitEvenlyWithRemainder(ZSize(output), rows_ * columns_, granule)) {
    z_parts += count != 0 ? 1 : 0;
  }
  const int32_t vector_op =
      consumer.kind() == k::kVector ? consumer.layer_proto().vector().op() : 0;
  // The conditional applies to the whole condition, so the result is 1 only when both parts hold,
  // and otherwise 0.
  const int32_t widen =
      !BroadcastsAlong(layer, 4) && (vector_op == 1 || vector_op == 3) ? 1 : 0;
  // False only for a broadcast along 4 that goes along neither 3 nor 2; that is the one case in
  // which a tile gets its full spatial cut.
  const bool pinned = !BroadcastsAlong(layer, 4) || BroadcastsAlong(layer, 3) ||
                      BroadcastsAlong(layer, 2);
  TileBoxGrid& out_slices = MutableOutputSlices(layer);
  TileInputBoxGrid& in_slices = MutableInputSlices(layer);
  int32_t y_offset = 0;
  for (int32_t r = 0; r < rows_; ++r) {
    int32_t x_offset = 0;
    for (int32_t c = 0; c < columns_; ++c) {
      in_slices[r][c][0] = OutputSlice(r, c, *layer.inputs().at(0));
      TensorBox& out = out_slices[r][c];
      out.z = Whole(ZSize(output));
      if (pinned) {
        if (one_by_one) {
          out.y = Interval{0, 0};
          out.x = Interval{0, 0};
        } else {
          out.y = Interval{y_offset, y_offset};
          // Starts at the tile's own column and takes one or two positions: offset 4 gives [4, 4],
          // or [4, 5] when widened.
          out.x = Interval{x_offset, x_offset + widen};
        }
      } else {
        int32_t a = ycounts[r];
        int32_t b = xcounts[c];
        // The spatial cut has just one position to give away, so most tiles would be left without
        // it. With z_parts = 3 on a 2 x 2 grid, tiles 0, 1 and 2 get a 1 x 1 part and tile 3 keeps
        // its spatial counts.
        if (one_by_one && r * columns_ + c < z_parts) a = b = 1;
        // Once an earlier tile row or column has taken the single position, the offset is 1 and
        // would place the part at [1, 1]. A lone 1 x 1 layer is read at 0 on all tiles instead.
        const int32_t y0 = lone ? 0 : y_offset;
        const int32_t x0 = lone ? 0 : x_offset;
        out.y = Interval{y0, y0 + a - 1};
        out.x = Interval{x0, x0 + b - 1};
      }
      // Advances by the spatial cut and not by the extent just given to the tile, so neither the
      // widening nor the forced 1 x 1 parts shift the tiles that follow.
      x_offset += xcounts[c];
    }
    y_offset += ycounts[r];
  }
}

}  // namespace korvex
