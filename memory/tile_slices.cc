// The slices every tile holds of each layer's output and inputs, propagated
// layer by layer in schedule order: layers that split their own work are
// handed to their rules; every other layer computes the outputs whose
// window anchor lies in the part of its input that the tile already holds.

#include <algorithm>

#include "absl/strings/str_format.h"
#include "memory/memory_planner.h"
#include "memory/planner_support.h"
#include "model/graph/consumer_pattern_queries.h"
#include "model/graph/movement_queries.h"
#include "model/graph/vector_like_queries.h"
#include "model/layers/argument_resolution.h"
#include "model/layers/reduction_layer.h"
#include "model/shapes/index_range.h"
#include "support/check.h"
#include "support/error_context.h"

namespace korvex {

namespace k = layer_kind;
using model::Interval;
using model::TensorBox;

namespace {

// A source layer still gets one box although it has no inputs to read. A block entrance is counted
// by its arguments, not by the layers that enter it, because CopySlicesToBlockArguments fills one
// box for each argument.
int32_t InputSliceCount(const Layer& layer) {
  if (layer.IsSourceKind()) return 1;
  if (layer.kind() == k::kBlockEntrance) {
    return layer.layer_proto().block_entrance().arguments_size();
  }
  return static_cast<int32_t>(layer.inputs().size());
}

// For these kinds ApplyWindowRule copies the z interval of the reference operand, so a tile
// holding only some channels produces just those channels. Other kinds get the whole z range or
// none.
bool IsPassThroughKind(const Layer& layer) {
  switch (layer.kind()) {
    case k::kVector:
    case k::kScalarOp:
    case k::kRescaling:
    case k::kIdentity:
      return true;
    default:
      return false;
  }
}

// Whether a broadcast's slice on a tile holds what its VECTOR consumer reads
// of it for `out`: every dimension it does not spread.
bool BroadcastCovers(const Layer& broadcast, const TensorBox& held,
                     const TensorBox& out) {
  const model::Region& source = broadcast.InputShape(0);
  // For x, y and batch, a source size of 1 marks the dimension as spread and skips its containment
  // test. The z test has no such exemption by size; only DuplicatesBatch waives it.
  return (DuplicatesBatch(broadcast) ||
          model::IntervalContains(held.z, out.z)) &&
         (XSize(source) <= 1 || model::IntervalContains(held.x, out.x)) &&
         (YSize(source) <= 1 || model::IntervalContains(held.y, out.y)) &&
         (BatchSize(source) <= 1 ||
          model::IntervalContains(held.batch, out.batch));
}

// The refusal of a vector layer whose operands cannot be paired tile by
// tile.
absl::Status ShapesDontMatch(const Layer& layer) {
  return AsLayerRefusal(
      absl::UnimplementedError(
          absl::StrFormat("Two input shapes don't match for %s", layer.name())),
      layer.name());
}

// What a REDUCTION reads for `out`: every reduced dimension whole.
TensorBox ReductionInputBox(const Layer& layer, const TensorBox& out) {
  // Without this early return, a tile that computes nothing would still be given whole intervals
  // for the reduced dimensions below.
  if (AnyIntervalEmpty(out)) return EmptyBox();
  const auto& reduction = static_cast<const ReductionLayer&>(layer);
  const model::Region& input = layer.InputShape(0);
  TensorBox box = out;
  box.thread = Interval{0, 0};
  if (reduction.reduces_y()) box.y = Whole(YSize(input));
  if (reduction.reduces_x()) box.x = Whole(XSize(input));
  if (reduction.reduces_z()) box.z = Whole(ZSize(input));
  return box;
}

}  // namespace

// Creates the input and output grids that the slice rules later fill in place. Returns false only
// for a block entrance that already has its boxes; any other second call is fatal. Callers that
// enter a block use the result to decide whether its arguments still need filling.
bool MemoryPlanner::InitLayerSlices(const Layer* layer) {
  if (input_slices_.contains(layer)) {
    // A block may be reached by several branches or jumps and again on its own turn in
    // PropagateSlices. The first one to enter creates the grids, and later calls must leave them
    // untouched.
    if (layer->kind() == k::kBlockEntrance) return false;
    Fatal("slices created twice for layer " + layer->name());
  }
  if (output_slices_.contains(layer)) {
    Fatal("output slices created twice for layer " + layer->name());
  }
  const int32_t inputs = InputSliceCount(*layer);
  const int32_t batch = BatchSize(layer->output_region());
  // Every tile starts alike: zero boxes over the whole batch of each tensor.
  TensorBox out_box = ZeroBox();
  out_box.batch = Whole(batch);
  std::vector<TensorBox> in_boxes(inputs, ZeroBox());
  // A group without tiles reads no input shape.
  for (int32_t i = 0; i < inputs && rows_ > 0 && columns_ > 0; ++i) {
    int32_t input_batch = batch;
    // The loop index counts a block entrance's arguments, not its inputs, so InputShape is not
    // asked here. The placeholder batch is replaced when the entering branch or jump copies its
    // boxes. A source layer keeps the batch of its own output.
    if (layer->kind() == k::kBlockEntrance) {
      input_batch = 0;
    } else if (!layer->IsSourceKind()) {
      input_batch = BatchSize(layer->InputShape(i));
    }
    in_boxes[i].batch = Whole(input_batch);
  }
  TileInputBoxGrid& in = input_slices_[layer];
  TileBoxGrid& out = output_slices_[layer];
  // Both grids are indexed by row and then column; the input grid has a third index for the
  // operand.
  in.assign(rows_, std::vector<std::vector<TensorBox>>(columns_, in_boxes));
  out.assign(rows_, std::vector<TensorBox>(columns_, out_box));
  return true;
}

// Layers must arrive after their inputs, since the rules read the output slices of those inputs.
// The grids are created first because the rules only write into existing ones. The first matching
// test wins, so a layer that meets one of the early property tests never reaches the tests on its
// kind.
void MemoryPlanner::PropagateSlices(Layer* layer) {
  ScopedErrorLayer in_layer(layer->name());
  InitLayerSlices(layer);
  const LayerType kind = layer->kind();
  if (kind == k::kOutput || kind == k::kOutputShard) {
    ForwardInputSlices(*layer);
  } else if (IsOutputRowMisaligned(layer->layer_proto(), *config_)) {
    PlanMisalignedInputSlices(*layer);
  } else if (ReshapeFeedsSlice(*layer)) {
    SplitReshapeForSlice(*layer);
  } else if (HasVectorLikeResult(*layer)) {
    SplitAlongZ(*layer);
  } else if (IsLayoutSensitive(*layer)) {
    SplitSpatially(*layer);
  } else if (kind == k::kZeroPadding) {
    PadSlices(*layer);
  } else if (kind == k::kBroadcast) {
    BroadcastSlices(*layer);
  } else if (kind == k::kInternalPadding) {
    InternalPaddingSlices(*layer);
  } else if (kind == k::kTensorMovement) {
    TensorMovementSlices(*layer);
  } else if (kind == k::kBranchOp) {
    BranchSlices(*layer);
  } else if (kind == k::kBlockEntrance) {
    // Its slices come from the branches and jumps that enter it.
  } else if (kind == k::kJumpOp) {
    JumpSlices(*layer);
  } else if (kind == k::kArgumentCopy) {
    ArgumentCopySlices(*layer);
  } else {
    ApplyWindowRule(*layer);
  }
}

// For each tile, takes the slice it holds of one reference operand, maps it through the window to
// the outputs computed there, then derives the input boxes. Operands that cannot be paired are
// recorded in slicing_refusal_ rather than returned, and the loop goes on to fill the remaining
// boxes.
void MemoryPlanner::ApplyWindowRule(const Layer& layer) {
  KORVEX_CHECK(!layer.inputs().empty());
  const Layer& input0 = *layer.inputs()[0];
  const bool z_split = OutputIsZSplit(input0);
  const bool vector = layer.kind() == k::kVector;
  const bool broadcast_operand =
      vector && (input0.kind() == k::kBroadcast ||
                 (layer.inputs().size() > 1 &&
                  layer.inputs()[1]->kind() == k::kBroadcast));
  if (vector) {
    KORVEX_CHECK(layer.inputs().size() >= 2);
    const bool other_split = OutputIsZSplit(*layer.inputs()[1]);
    // One operand split along z over the tiles (a single pixel's channels)
    // and the other over the image cannot be paired tile by tile either.
    if (rows_ * columns_ > 1 && !broadcast_operand && z_split != other_split &&
        slicing_refusal_.ok()) {
      // The surrounding test on slicing_refusal_ keeps the earliest refusal; later mismatches do
      // not overwrite it.
      slicing_refusal_ = ShapesDontMatch(layer);
    }
  }
  // A broadcast in first position gives way to the second operand, so that the tiling follows the
  // operand being combined with the broadcast rather than the broadcast itself.
  const Layer& reference =
      vector && input0.kind() == k::kBroadcast ? *layer.inputs()[1] : input0;
  const model::WindowPadding& padding = layer.padding();
  // The offset is the input row on which the first output's window is anchored. With one kernel
  // row before the anchor and one row of padding it is 0; without the padding it is 1.
  const int32_t y_offset = padding.kernel_before_y - padding.pad_before_y;
  const int32_t x_offset = padding.kernel_before_x - padding.pad_before_x;
  // A stride left at zero in the layer proto counts as 1.
  const int32_t y_stride = std::max(layer.layer_proto().y_stride(), 1);
  const int32_t x_stride = std::max(layer.layer_proto().x_stride(), 1);
  const model::Region& output = layer.output_region();
  const int32_t z_size = ZSize(output);
  // When z is reduced and the output is a single pixel, there is no image left to divide, so the
  // whole result is assigned to the first tile below.
  const bool z_to_single_pixel =
      ReducesDimension(layer, 1) && YSize(output) == 1 && XSize(output) == 1;

  TileBoxGrid& out_slices = MutableOutputSlices(layer);
  TileInputBoxGrid& in_slices = MutableInputSlices(layer);
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      TensorBox& out = out_slices[r][c];
      std::vector<TensorBox>& in = in_slices[r][c];
      // With a broadcast operand this comparison is skipped, because its slice may rightly differ
      // in the dimensions it spreads; BroadcastCovers checks that case once the output box is
      // known.
      if (vector && !broadcast_operand) {
        const TensorBox& first = OutputSlice(r, c, input0);
        // Operands tiled apart (a padded tensor beside a layer that reads
        // it) cannot be paired tile by tile.
        if (!AnyIntervalEmpty(first) &&
            !SameIntervals(first, OutputSlice(r, c, *layer.inputs()[1])) &&
            slicing_refusal_.ok()) {
          slicing_refusal_ = ShapesDontMatch(layer);
        }
      }
      const TensorBox s = OutputSlice(r, c, reference);
      out.y = WindowOutputs(s.y, y_offset, y_stride, YSize(output));
      out.x = WindowOutputs(s.x, x_offset, x_stride, XSize(output));
      if (IsPassThroughKind(layer)) {
        out.z = s.z;
      } else if (z_to_single_pixel) {
        out.z = r == 0 && c == 0 ? Whole(z_size) : model::kEmptyInterval;
      } else {
        // If the input's channels are spread over the tiles, no single tile holds a full pixel, so
        // the first tile computes all output channels and the others none. Otherwise every tile
        // computes all channels for its own part of the image.
        out.z = z_split && (r != 0 || c != 0) ? model::kEmptyInterval
                                              : Whole(z_size);
      }
      // A broadcast tiled apart from the operand it meets (a padded tensor
      // left on one tile beside a broadcast spread over the image) holds
      // less than the tile reads of it.
      if (broadcast_operand && !AnyIntervalEmpty(out) &&
          slicing_refusal_.ok()) {
        // The reference is never the broadcast being checked: if the reference is operand 0, the
        // broadcast is operand 1, and the other way round.
        const Layer& broadcast =
            &reference == &input0 ? *layer.inputs()[1] : input0;
        if (!BroadcastCovers(broadcast, OutputSlice(r, c, broadcast), out)) {
          slicing_refusal_ = ShapesDontMatch(layer);
        }
      }
      // These are defaults taken from the held slice with the same offset and stride as the
      // output. The switch below replaces or completes them for kinds that read something else, so
      // it has to come after.
      in[0].y = WindowInputs(s.y, y_offset, y_stride);
      in[0].x = WindowInputs(s.x, x_offset, x_stride);
      in[0].z = s.z;
      switch (layer.kind()) {
        case k::kConcatenation:
          // Operands joined along z have channel ranges of their own, so each one takes the box
          // the tile holds of that operand instead of sharing the first one's.
          if (AxisOf(layer) == 1) {
            for (size_t i = 0; i < layer.inputs().size(); ++i) {
              in[i] = OutputSlice(r, c, *layer.inputs()[i]);
            }
          }
          break;
        case k::kNormalization:
          in[0] = out;
          break;
        case k::kVector:
          // Both operands are read over the reference's box, even when one is a broadcast whose
          // own slice is larger or smaller in a spread dimension.
          in[1] = s;
          break;
        case k::kMultinomial:
        case k::kMatrixMultiply:
          KORVEX_CHECK(layer.inputs().size() >= 2);
          in[1] = OutputSlice(r, c, *layer.inputs()[1]);
          // A tile holding none of the left operand's rows has nothing to
          // multiply: it must not write the rows its neighbours write.
          if (layer.kind() == k::kMatrixMultiply && AnyIntervalEmpty(s)) {
            out.z = model::kEmptyInterval;
          }
          break;
        case k::kReduction:
          // Works backwards from the output box, so the y, x and z intervals of that box must be
          // final by now.
          in[0] = ReductionInputBox(layer, out);
          break;
        case k::kScalarOp:
          for (size_t i = 1; i < in.size(); ++i) in[i] = s;
          break;
        default:
          break;
      }
    }
  }
}

// Also used by branches and jumps. A tile has one output box but one input box per operand, so
// with several operands the output keeps the box of the last one.
void MemoryPlanner::ForwardInputSlices(const Layer& layer) {
  TileBoxGrid& out_slices = MutableOutputSlices(layer);
  TileInputBoxGrid& in_slices = MutableInputSlices(layer);
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      for (size_t i = 0; i < layer.inputs().size(); ++i) {
        const TensorBox& box = OutputSlice(r, c, *layer.inputs()[i]);
        in_slices[r][c][i] = box;
        out_slices[r][c] = box;
      }
    }
  }
}

// Does not divide the work: the first tile gets the whole input and output, and every other tile
// gets empty boxes. A narrow memory buffer covering the whole output is planned on that first tile
// too.
void MemoryPlanner::PlanMisalignedInputSlices(const Layer& layer) {
  narrow_memory_buffer_pool_->DeclareBuffer(layer.name(), transfer_rows_);
  const model::Region& output = layer.output_region();
  const int32_t batch = BatchSize(output);
  KORVEX_CHECK(batch >= 2);
  const model::Region& input = layer.InputShape(0);
  TileBoxGrid& out_slices = MutableOutputSlices(layer);
  TileInputBoxGrid& in_slices = MutableInputSlices(layer);
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      TensorBox& out = out_slices[r][c];
      TensorBox& in = in_slices[r][c][0];
      // The buffer is registered for every tile, with an empty box on the tiles that take no part.
      TensorBox buffer = EmptyBox();
      if (r == 0 && c == 0) {
        // Only y, x and z are set; the batch interval keeps the full range given by
        // InitLayerSlices.
        out.y = Whole(YSize(output));
        out.x = Whole(XSize(output));
        out.z = Whole(ZSize(output));
        in.y = Whole(YSize(input));
        in.x = Whole(XSize(input));
        in.z = Whole(ZSize(input));
        buffer = TensorBox{Whole(ZSize(output)), Whole(XSize(output)),
                           Whole(YSize(output)), Whole(batch), Interval{0, 0}};
      } else {
        out = EmptyBox();
        in = EmptyBox();
      }
      narrow_memory_buffer_pool_->SetTileBuffer(layer.name(), r, c, buffer,
                                                DataTypeOf(layer));
    }
  }
}

// Tiles on the edge of the input take the padding next to them, then all boxes move into output
// coordinates. With rows 0 to 3 and 4 to 7 on two tiles, 2 rows before and 1 after, the first
// becomes -2 to 3 and then 0 to 5, the second 4 to 8 and then 6 to 10: 11 rows without gap or
// overlap.
void MemoryPlanner::PadSlices(const Layer& layer) {
  const model::ZeroPaddingLayerParameters& zero =
      layer.layer_proto().zero_padding();
  const int32_t dimension = zero.padding_dimension();
  KORVEX_CHECK(dimension != 1);
  const int32_t pre = zero.pre_padding();
  const int32_t post = zero.post_padding();
  // Dimension 2 is x and dimension 3 is y. All four amounts stay zero for any other accepted
  // dimension, and the boxes pass through unchanged.
  const int32_t pre_x = dimension == 2 ? pre : 0;
  const int32_t post_x = dimension == 2 ? post : 0;
  const int32_t pre_y = dimension == 3 ? pre : 0;
  const int32_t post_y = dimension == 3 ? post : 0;
  const Layer& input = *layer.inputs().at(0);
  // Edges are judged against the hull of what the tiles hold, so all tiles along one side of the
  // image take the padding on that side.
  const TensorBox u = OutputSliceUnion(input);
  TileBoxGrid& out_slices = MutableOutputSlices(layer);
  TileInputBoxGrid& in_slices = MutableInputSlices(layer);
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      const TensorBox& box = OutputSlice(r, c, input);
      in_slices[r][c][0] = box;
      TensorBox out = box;
      // An empty box must not be extended, or a tile holding no input could come to own padding
      // rows or columns.
      if (!AnyIntervalEmpty(box)) {
        if (box.x.first == u.x.first) out.x.first -= pre_x;
        if (box.y.first == u.y.first) out.y.first -= pre_y;
        if (box.x.last == u.x.last) out.x.last += post_x;
        if (box.y.last == u.y.last) out.y.last += post_y;
      }
      // Shifting both ends by the leading padding keeps the length of the box. It must follow the
      // edge tests above, which compare in input coordinates.
      out.y.first += pre_y;
      out.y.last += pre_y;
      out.x.first += pre_x;
      out.x.last += pre_x;
      out_slices[r][c] = out;
    }
  }
}

// Compares each tile's piece with the bounds of the whole input and moves only the ends that touch
// them out to the output's bounds. Unlike PadSlices, it does not shift the interior ends.
void MemoryPlanner::InternalPaddingSlices(const Layer& layer) {
  const model::DenseRegion in_region(layer.InputShape(0));
  const model::DenseRegion out_region(layer.output_region());
  // With equal batch hulls, the loop over all four dimensions can leave the batch interval of a
  // piece unchanged.
  KORVEX_CHECK(model::RangeHullInterval(in_region.batch) ==
               model::RangeHullInterval(out_region.batch));
  const Layer& input = *layer.inputs().at(0);
  TileBoxGrid& out_slices = MutableOutputSlices(layer);
  TileInputBoxGrid& in_slices = MutableInputSlices(layer);
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      const model::DenseRegion piece =
          model::TensorBoxToRegion(OutputSlice(r, c, input));
      if (!model::RegionIsValid(piece)) {
        in_slices[r][c][0] = EmptyBox();
        out_slices[r][c] = EmptyBox();
        continue;
      }
      model::Region extended = piece;
      for (int d = 0; d < 4; ++d) {
        const Interval have = model::RangeHullInterval(piece.range(d));
        const Interval from = model::RangeHullInterval(in_region.range(d));
        const Interval to = model::RangeHullInterval(out_region.range(d));
        Interval grown = have;
        // If the input spans 0 to 7 and the output 0 to 9, a piece 4 to 7 grows to 4 to 9, while a
        // piece 0 to 3 stays as it is. A piece touching both bounds grows at both ends.
        if (have.first == from.first) grown.first = to.first;
        if (have.last == from.last) grown.last = to.last;
        extended.SetDimension(d, grown);
      }
      in_slices[r][c][0] = model::RegionBoundingBox(piece);
      out_slices[r][c] = model::RegionBoundingBox(extended);
    }
  }
}

// Copies the boxes of inputs first to last, both included, into the block's arguments from 0 on. A
// range with last below first copies nothing. The block's grids must already exist with enough
// arguments.
void MemoryPlanner::CopySlicesToBlockArguments(const Layer& layer,
                                               int32_t first, int32_t last,
                                               const Layer& block) {
  TileInputBoxGrid& block_slices = MutableInputSlices(block);
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      std::vector<TensorBox>& arguments = block_slices[r][c];
      for (int32_t i = first, j = 0; i <= last; ++i, ++j) {
        KORVEX_CHECK(j < static_cast<int32_t>(arguments.size()));
        arguments[j] = OutputSlice(r, c, *layer.inputs().at(i));
      }
    }
  }
}

void MemoryPlanner::BranchSlices(const Layer& layer) {
  ForwardInputSlices(layer);
  const model::BranchOpLayerParameters& branch =
      layer.layer_proto().branch_op();
  // Input 0 goes to neither block. With 2 taken inputs out of 5 names, inputs 1 and 2 become
  // arguments 0 and 1 of the taken block, and inputs 3 and 4 become arguments 0 and 1 of the
  // other.
  const int32_t taken = branch.num_taken_branch_inputs();
  const int32_t names = layer.layer_proto().input_layers_size();
  auto target = [&](const std::string& name, size_t fallback) -> Layer* {
    for (Layer* consumer : layer.outputs()) {
      if (consumer->name() == name) return consumer;
    }
    KORVEX_CHECK(fallback < layer.outputs().size());
    return layer.outputs()[fallback];
  };
  Layer* taken_block = target(branch.taken_branch(), 1);
  // Arguments are copied only when this call created the block's grids, so a block entered earlier
  // keeps the boxes it got then.
  if (InitLayerSlices(taken_block)) {
    CopySlicesToBlockArguments(layer, 1, taken, *taken_block);
  }
  Layer* other_block = target(branch.non_taken_branch(), 1);
  if (InitLayerSlices(other_block)) {
    CopySlicesToBlockArguments(layer, taken + 1, names - 1, *other_block);
  }
}

// A jump has exactly one successor and passes all its inputs to it in order, so input i becomes
// argument i.
void MemoryPlanner::JumpSlices(const Layer& layer) {
  ForwardInputSlices(layer);
  KORVEX_CHECK(layer.outputs().size() == 1);
  Layer* block = layer.outputs().front();
  if (InitLayerSlices(block)) {
    CopySlicesToBlockArguments(
        layer, 0, static_cast<int32_t>(layer.inputs().size()) - 1, *block);
  }
}

// Takes its boxes from the input grid of the block entrance, where branches and jumps store the
// arguments, not from the entrance's output slices. Some branch or jump must therefore have filled
// that grid before this runs.
void MemoryPlanner::ArgumentCopySlices(const Layer& layer) {
  KORVEX_CHECK(layer.inputs().size() == 1);
  const Layer& block = *layer.inputs().front();
  KORVEX_CHECK(block.kind() == k::kBlockEntrance);
  const int32_t argument =
      ArgumentIndex(block, layer.layer_proto().input_layers(0));
  const TileInputBoxGrid& block_slices = MutableInputSlices(block);
  TileBoxGrid& out_slices = MutableOutputSlices(layer);
  TileInputBoxGrid& in_slices = MutableInputSlices(layer);
  for (int32_t r = 0; r < rows_; ++r) {
    for (int32_t c = 0; c < columns_; ++c) {
      const TensorBox& box = block_slices[r][c].at(argument);
      in_slices[r][c][0] = box;
      out_slices[r][c] = box;
    }
  }
}

// Empty tiles do not count, so a tensor held whole on one tile is not split. With 64 channels,
// four tiles of 16 each are.
bool MemoryPlanner::OutputIsZSplit(const Layer& layer) const {
  const int32_t z_size = ZSize(layer.output_region());
  for (const auto& row : OutputSlices(layer)) {
    for (const TensorBox& box : row) {
      if (!AnyIntervalEmpty(box) && Extent(box.z) != z_size) return true;
    }
  }
  return false;
}

// The result is a bounding box, so it can cover positions that no tile holds if the slices leave
// gaps.
TensorBox MemoryPlanner::OutputSliceUnion(const Layer& layer) const {
  TensorBox hull = EmptyBox();
  bool any = false;
  for (const auto& row : OutputSlices(layer)) {
    for (const TensorBox& box : row) {
      if (AnyIntervalEmpty(box)) continue;
      // The first non-empty box starts the hull, which keeps the bounds of the empty placeholder
      // out of the result.
      hull = any ? BoxHull(hull, box) : box;
      any = true;
    }
  }
  if (!any) return EmptyBox();
  // The starting box was copied from one tile, so its thread and tail are reset here rather than
  // passed off as belonging to the union.
  hull.thread = Interval{0, 0};
  hull.tail = {};
  return hull;
}

// Plans the slices that bring channels spread over the tiles together in two steps: each row's
// channels on its column 0, then everything on the first tile. It reads the layer's input slices,
// so PropagateSlices must have handled the layer before.
void MemoryPlanner::PlanZConcatSlices(Layer* layer,
                                      const std::vector<Layer*>& schedule) {
  if (layer->kind() != k::kBroadcast && layer->kind() != k::kFullyConnected) {
    return;
  }
  const auto position = [&schedule](const Layer& candidate) {
    auto it = std::find(schedule.begin(), schedule.end(), &candidate);
    return static_cast<int32_t>(it - schedule.begin());
  };
  if (IsNotCheapestSharedFullyConnected(*layer, position)) return;
  KORVEX_CHECK(layer->inputs().size() == 1);
  const Layer& input = *layer->inputs().front();
  if (!OutputIsZSplit(input)) return;
  const std::string intermediate = LayerSliceName(
      layer->name(), NarrowMemorySliceKind::kIntermediateInputZConcat);
  const std::string concatenated =
      LayerSliceName(layer->name(), NarrowMemorySliceKind::kZConcatenatedInput);
  narrow_memory_slice_pool_->DeclareSlice(intermediate);
  narrow_memory_slice_pool_->DeclareSlice(concatenated);
  const model::Region& whole = input.output_region();
  const TensorBox whole_box{Whole(ZSize(whole)), Whole(XSize(whole)),
                            Whole(YSize(whole)), Whole(BatchSize(whole)),
                            Interval{0, 0}};
  // The first tile holds the full tensor in both slices, which is why the loop below starts at row
  // 1.
  narrow_memory_slice_pool_->SetSlice(intermediate, 0, 0, whole_box);
  narrow_memory_slice_pool_->SetSlice(concatenated, 0, 0, whole_box);
  for (int32_t r = 1; r < rows_; ++r) {
    // On a 2 by 2 grid with 16 channels per tile, row 1 holds 32 to 47 and 48 to 63, so tile (1,
    // 0) gets an intermediate box of 32 to 63.
    Interval z = model::kEmptyInterval;
    for (int32_t c = 0; c < columns_; ++c) {
      const TensorBox& in = InputSlice(r, c, *layer, 0);
      if (AnyIntervalEmpty(in)) continue;
      if (z.empty()) {
        z = in.z;
      } else {
        // Intervals include both ends, so the next tile must start one past the last channel so
        // far. A gap or overlap between columns would make the merged interval misstate what the
        // row holds.
        KORVEX_CHECK(in.z.first == z.last + 1);
        z.last = in.z.last;
      }
    }
    TensorBox box = whole_box;
    // A row without channels still gets a slice entry, with an empty z interval.
    box.z = z.empty() ? model::kEmptyInterval : z;
    narrow_memory_slice_pool_->SetSlice(intermediate, r, 0, box);
  }
}

}  // namespace korvex
