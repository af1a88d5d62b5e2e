/*
 * Works backwards from a wanted part of a layer's output to the part of each input that must be
 * present to compute it. PaddingRegionsForInputs validates and normalises the two output regions,
 * then PropagatePaddingToInputs picks a rule by layer kind. Kinds with a direct coordinate mapping
 * shift, scale or cut the wanted ranges, windowed kinds go through Windowed(), and reshape and
 * transpose go through linear offsets in LinearOffsets(). Tensor movements are undone step by step
 * with InverseTensorTransform. No state is kept between calls, and a violated expectation is a
 * fatal check rather than an error result.
 */
#include "model/shapes/padding_propagation.h"

#include <cmath>
#include <string>

#include "absl/strings/str_format.h"
#include "model/shapes/dimension_kind.h"
#include "model/shapes/region_proto.h"
#include "model/shapes/shape_inference.h"
#include "model/shapes/window_padding.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::model {
namespace {

// One valid (non-padding) segment with both ends inclusive. The ends are narrowed to 32 bits and
// stored as given, so last = first - 1 describes a run without elements.
IndexRange Run(int64_t first, int64_t last) {
  IndexRange range;
  range.segments = {IndexSegment{false, static_cast<int32_t>(first),
                                 static_cast<int32_t>(last)}};
  return range;
}

// Works on a copy and drops the box before the ranges change, since the old layout would no longer
// describe them.
Region Dense(const Region& region) {
  Region copy = region;
  copy.box = StridedBox();
  return MakeDenseRanges(&copy);
}

// The first argument is taken by value because RegionIntersect writes into it; the caller's region
// stays as it was.
Region Intersect(Region a, const Region& b) { return RegionIntersect(&a, b); }

Region Shifted(Region region, int dimension, int32_t shift) {
  RangeShift(&region.range(dimension), shift);
  return region;
}

// Compares just the outer ends, so gaps inside the range do not matter, and a range without
// segments counts as inside.
bool HullInside(const IndexRange& range, int64_t first, int64_t last) {
  if (range.segments.empty()) return true;
  const Interval hull = RangeHullInterval(range);
  return hull.first >= first && hull.last <= last;
}

// A remainder is fatal instead of being rounded away, so callers can rely on a * b round trips.
int32_t ExactDivide(int64_t a, int64_t b) {
  KORVEX_CHECK(b != 0 && a % b == 0);
  return static_cast<int32_t>(a / b);
}

// Rounds towards minus infinity, also for negative values, where C++ integer division would round
// towards zero. Interleave depends on it: for wanted position 0 and lane 1 of 3, -1 / 3 must give
// -1, so that the lane ends before its element 0 and contributes nothing.
int64_t FloorDivide(int64_t a, int64_t b) {
  return static_cast<int64_t>(std::floor(static_cast<double>(a) / b));
}

// The counterpart for lower ends: 1 / 3 gives 1 and -1 / 3 gives 0.
int64_t CeilDivide(int64_t a, int64_t b) {
  return static_cast<int64_t>(std::ceil(static_cast<double>(a) / b));
}

// Backward rule for convolution, depthwise convolution and pooling. Batch passes through, z
// depends on the kind, and y and x are widened by the window. The result is not clipped to the
// input, because what lies beyond its edges is the padding the caller asks about.
Region Windowed(const LayerProto& layer, const Region& in0,
                const Region& wanted) {
  KORVEX_CHECK(!RangeIsFragmented(in0.y) && !RangeIsFragmented(in0.x));
  // The padding is computed from the valid sizes, so padding positions already in the input ranges
  // do not count as data.
  absl::StatusOr<WindowPadding> padding =
      ComputeLayerPadding(layer, static_cast<int32_t>(RangeValidSize(in0.y)),
                          static_cast<int32_t>(RangeValidSize(in0.x)));
  if (!padding.ok()) Fatal(std::string(padding.status().message()));
  Region r;
  r.batch = wanted.batch;
  switch (layer.layer_parameters_case()) {
    case LayerProto::kConvolution:
      // Each output channel of a convolution reads the full input depth, whichever channels are
      // wanted.
      r.z = in0.z;
      break;
    case LayerProto::kDepthwiseConvolution: {
      const int64_t m = layer.depthwise_convolution().depth_multiplier();
      const Interval hull = RangeHullInterval(wanted.z);
      // Each input channel yields m consecutive output channels, so the wanted run must start and
      // end on a group edge. With m = 2, [4:7] maps to [2:3], while [3:6] is fatal because 3 is
      // not a multiple of 2.
      KORVEX_CHECK(m > 0 && hull.first % m == 0 && hull.size() % m == 0);
      r.z = Run(hull.first / m, hull.first / m + hull.size() / m - 1);
      break;
    }
    default:
      // Pooling is the remaining kind that arrives here; it treats each channel on its own.
      r.z = wanted.z;
  }
  KORVEX_CHECK(RangeSize(r.batch) > 0 && RangeSize(r.z) > 0);
  auto axis = [](const IndexRange& range, int64_t stride, int32_t before,
                 int32_t after, int32_t pad_before) {
    IndexRange run = Run(RangeFirst(range) * stride - before,
                         RangeLast(range) * stride + after);
    return RangeShift(&run, pad_before - before);
  };
  r.y = axis(wanted.y, layer.y_stride(), padding->kernel_before_y,
             padding->kernel_after_y, padding->pad_before_y);
  r.x = axis(wanted.x, layer.x_stride(), padding->kernel_before_x,
             padding->kernel_after_x, padding->pad_before_x);
  KORVEX_VLOG(9) << absl::StrFormat(
      "Layer %s: set input for padding: output %s, padding: %s, input %s",
      layer.name(), RegionToString(wanted), PaddingToString(*padding),
      RegionToString(r));
  return r;
}

// The input part holding the same run of dense linear offsets.
Region LinearOffsets(const Region& in0, const StridedBox& offsets_box,
                     const Region& wanted) {
  Region src = in0;
  // The input arrives without a box, and the offset lookup below needs one, so it is derived on
  // the copy.
  RegionUpdateBox(&src);
  KORVEX_CHECK(offsets_box.is_set());
  const Interval run = StridedBoxOffsetRange(offsets_box, wanted);
  // An offset run need not be a box in the input, so the result can cover more than the elements
  // asked for. In a 2 x 4 x 3 input (y, x, z), offsets 3 to 17 start in row 0 and end in row 1,
  // which takes in both full rows.
  Region result = RegionOfOffsetRange(src, run.first, run.last);
  result.box = StridedBox();
  return result;
}

}  // namespace

// Dimensions that were not duplicated pass through unchanged. A duplicated one shrinks to the
// first wanted position, still in the coordinates of `region`: [3:6] becomes [3:3], not [0:0].
Region InverseTensorTransform(const TensorTransformProto& transform,
                              const Region& region) {
  switch (transform.transform_case()) {
    case TensorTransformProto::kIdentity:
      return region;
    case TensorTransformProto::kDuplicate: {
      const std::array<bool, 4> flags =
          DimensionFlagsOf(transform.duplicate().dimensions());
      Region out = region;
      for (int d = 0; d < 4; ++d) {
        if (!flags[d]) continue;  // Indexed by dimension number.
        const int32_t first = RangeFirst(out.range(d));
        out.SetDimension(d, Interval{first, first});
      }
      return out;
    }
    default:
      Fatal("Movement step without a backward rule");
  }
}

// Normalises only `output` and `wanted`; the inputs are handed on as they are and must already
// come without a box. Validity is checked first, on the regions as the caller gave them.
std::vector<Region> PaddingRegionsForInputs(const LayerProto& layer,
                                            const std::vector<Region>& inputs,
                                            const Region& output,
                                            const Region& wanted) {
  KORVEX_CHECK(RegionIsValid(output));
  KORVEX_CHECK(RegionIsValid(wanted));
  return PropagatePaddingToInputs(layer, inputs, Dense(output), Dense(wanted));
}

// Both output regions must be free of padding and boxes, which is what PaddingRegionsForInputs
// prepares. The result has one region per input the rule covers, in input order; some rules pass
// back the inputs themselves, others build regions without reading `inputs` at all.
std::vector<Region> PropagatePaddingToInputs(const LayerProto& layer,
                                             const std::vector<Region>& inputs,
                                             const Region& output,
                                             const Region& wanted) {
  KORVEX_CHECK(RegionIsValid(wanted));
  KORVEX_CHECK(!RegionHasPadding(output) && !RegionHasPadding(wanted));
  KORVEX_CHECK(!output.box.is_set() && !wanted.box.is_set());
  for (const Region& input : inputs) KORVEX_CHECK(!input.box.is_set());
  const auto kind = layer.layer_parameters_case();
  // An output layer may be asked for a z range beyond its own, so z is taken out of the
  // containment check. Broadcast is left out of it entirely and checks against its parameters in
  // its own case.
  if (kind == LayerProto::kOutput) {
    Region free_z = output;
    free_z.z = wanted.z;
    KORVEX_CHECK(RegionContains(free_z, wanted));
  } else if (kind != LayerProto::kBroadcast) {
    KORVEX_CHECK(RegionContains(output, wanted));
  }
  // Makes a missing input a fatal check instead of an out-of-range access.
  auto in = [&inputs](size_t i) -> const Region& {
    KORVEX_CHECK(i < inputs.size());
    return inputs[i];
  };
  switch (kind) {
    case LayerProto::kClassifier:
    case LayerProto::kMultinomial:
    case LayerProto::kTopK:
    case LayerProto::kOneHot:
      // These kinds have no rule for a partial result: the whole output must be wanted, and the
      // whole inputs are needed.
      KORVEX_CHECK(wanted == output);
      return inputs;
    case LayerProto::kConcatenation: {
      std::vector<Region> result;
      const int mode = layer.concatenation().mode();
      // In mode 4 the wanted part is cut against each input in place, without the running shift
      // used below.
      if (mode == 4) {
        for (const Region& input : inputs) {
          KORVEX_CHECK(RegionIsValid(input));
          result.push_back(Intersect(Dense(input), wanted));
        }
        return result;
      }
      // Modes count from one, dimension numbers from zero with z first.
      const int d = mode - 1;
      int64_t sum = 0;
      for (const Region& input : inputs) {
        KORVEX_CHECK(RegionIsValid(input));
        // `sum` is the output position where this input begins, so shifting by -sum puts the
        // wanted part into the input's own coordinates before the cut. With z sizes 4 and 6 and
        // [2:7] wanted, the first input gives [2:3] and the second turns [-2:3] into [0:3]. The
        // inputs must therefore come in concatenation order.
        result.push_back(Intersect(
            Shifted(wanted, d, static_cast<int32_t>(-sum)), Dense(input)));
        sum += RangeSize(input.range(d));
      }
      return result;
    }
    case LayerProto::kConvolution:
    case LayerProto::kDepthwiseConvolution:
    case LayerProto::kPooling:
      return {Windowed(layer, in(0), wanted)};
    case LayerProto::kFullyConnected:
    case LayerProto::kSfc: {
      Region r = wanted;
      // An output element depends on the full input depth, so only batch, y and x follow the
      // wanted part.
      r.z = in(0).z;
      return {r};
    }
    case LayerProto::kImageInterpolation:
    case LayerProto::kDynamicSlice:
    case LayerProto::kDynamicUpdateSlice:
    case LayerProto::kIndexedSlice:
    case LayerProto::kBranchOp:
    case LayerProto::kBlockEntrance:
    case LayerProto::kJumpOp:
      // The wanted part does not narrow anything for these kinds; they ask for their inputs whole.
      return inputs;
    case LayerProto::kInput: {
      Region r = wanted;
      // Depth beyond the layer's declared shape is cut off rather than refused. `inputs` is not
      // read.
      r.z = RangeIntersect(wanted.z, RegionFromProto(layer.input().shape()).z);
      return {r};
    }
    case LayerProto::kNormalization:
    case LayerProto::kOutput:
    case LayerProto::kSpill:
    case LayerProto::kFetch:
    case LayerProto::kOutputShard:
    case LayerProto::kRescaling:
    case LayerProto::kIdentity:
    case LayerProto::kInterDieInput:
    case LayerProto::kInterDieOutput:
    case LayerProto::kArgumentCopy:
      // Input and output positions coincide here, so the wanted part is passed on unchanged.
      return {wanted};
    case LayerProto::kReshape: {
      Region dense_output = output;
      // `output` has no box at this point, and without one there would be no layout to count the
      // wanted offsets in.
      RegionUpdateBox(&dense_output);
      return {LinearOffsets(in(0), dense_output.CheckedStridedBox(), wanted)};
    }
    case LayerProto::kSlice: {
      const int d = ModeToDimensionIndex(layer);
      const int32_t begin = layer.slice().in_start();
      const int32_t size = layer.slice().in_size();
      Region r = Shifted(wanted, d, begin);
      // The slice's own extent is enforced separately from the output's: with start 4 and size 4,
      // [0:3] becomes [4:7], but [0:4] becomes [4:8] and is fatal.
      KORVEX_CHECK(
          RangeContains(Run(begin, int64_t{begin} + size - 1), r.range(d)));
      return {r};
    }
    case LayerProto::kVector:
    case LayerProto::kScalarOp:
      return {wanted, wanted};
    case LayerProto::kSelect:
      return {wanted, wanted, wanted};
    case LayerProto::kZeroPadding: {
      const int d = ModeToDimensionIndex(layer);
      const int32_t before = layer.zero_padding().pre_padding();
      const int32_t after = layer.zero_padding().post_padding();
      Region inner = output;
      RangeDropFront(&inner.range(d), before);
      RangeDropBack(&inner.range(d), after);
      // The cut happens in output coordinates, before the shift. With 1 zero before, 2 after and
      // an output of [0:10], `inner` is [1:8], which shifts to [0:7]. A wanted part lying in the
      // zeros leaves an empty range.
      return {Shifted(Intersect(wanted, inner), d, -before)};
    }
    case LayerProto::kInterleave: {
      const int d = ModeToDimensionIndex(layer);
      const int64_t n = layer.input_layers_size();
      const int64_t first = RangeFirst(wanted.range(d));
      const int64_t last = RangeLast(wanted.range(d));
      std::vector<Region> result;
      for (int64_t i = 0; i < n; ++i) {
        Region r = wanted;
        // Element k of lane i sits at output position k * n + i, so the lane's ends are the wanted
        // ends solved for k, rounded inwards. For [1:7] and n = 3 the lanes get [1:2], [0:2] and
        // [0:1]. The lane count comes from the layer's input names, not from `inputs`.
        r.range(d) = Run(CeilDivide(first - i, n), FloorDivide(last - i, n));
        result.push_back(r);
      }
      return result;
    }
    case LayerProto::kSpaceToDepth:
    case LayerProto::kDepthToSpace: {
      const bool to_depth = kind == LayerProto::kSpaceToDepth;
      const int32_t block =
          static_cast<int32_t>(to_depth ? layer.space_to_depth().block_size()
                                        : layer.depth_to_space().block_size());
      KORVEX_CHECK(block > 0);
      Region r = wanted;
      // One output position covers a block x block square of the input, and depth shrinks by the
      // same factor. With block 2, row [1:1] needs rows [2:3] and z [0:11] needs [0:2]. The other
      // direction swaps the two operations.
      if (to_depth) {
        RangeScale(&r.y, block);
        RangeScale(&r.x, block);
        RangeDivide(&r.z, block * block);
      } else {
        RangeDivide(&r.y, block);
        RangeDivide(&r.x, block);
        RangeScale(&r.z, block * block);
      }
      return {r};
    }
    case LayerProto::kSpaceToBatch: {
      const BlockShapeProto& block = layer.space_to_batch().block_size();
      const Padding2dProto& pad = layer.space_to_batch().padding_amount();
      KORVEX_CHECK(block.y_dim() > 0 && block.x_dim() > 0);
      Region r = wanted;
      RangeDivide(&r.batch,
                  static_cast<int32_t>(block.y_dim() * block.x_dim()));
      // The input extent is the blocked extent without the padding, counted from zero: a wanted x
      // size of 4 with block 2 and 2 padded positions gives 2 * 4 - 2 = 6.
      r.y = DenseRange(block.y_dim() * RangeSize(wanted.y) - pad.y_before() -
                       pad.y_after());
      r.x = DenseRange(block.x_dim() * RangeSize(wanted.x) - pad.x_before() -
                       pad.x_after());
      return {r};
    }
    case LayerProto::kBatchToSpace: {
      const BlockShapeProto& block = layer.batch_to_space().block_size();
      const Padding2dProto& crop = layer.batch_to_space().crop_amount();
      KORVEX_CHECK(block.y_dim() > 0 && block.x_dim() > 0);
      Region r = wanted;
      RangeScale(&r.batch, static_cast<int32_t>(block.y_dim() * block.x_dim()));
      // The cropped rows are added back before dividing, and the sum must be a multiple of the
      // block: 5 wanted rows with a crop of 1 and block 2 give 3, whereas 4 rows would be fatal.
      r.y = DenseRange(
          ExactDivide(RangeSize(wanted.y) + crop.y_before() + crop.y_after(),
                      block.y_dim()));
      r.x = DenseRange(
          ExactDivide(RangeSize(wanted.x) + crop.x_before() + crop.x_after(),
                      block.x_dim()));
      return {r};
    }
    case LayerProto::kReduction: {
      Region r = wanted;
      // Entries 1, 2 and 3 stand for z, x and y. A reduced dimension needs its full input extent,
      // the others keep the wanted range, and batch is never widened.
      for (int entry : layer.reduction().dimensions()) {
        if (entry == 1) r.z = in(0).z;
        if (entry == 2) r.x = in(0).x;
        if (entry == 3) r.y = in(0).y;
      }
      return {r};
    }
    case LayerProto::kRanking:
      // Ranking reads every element of its input to produce any output.
      return {in(0)};
    case LayerProto::kConstant: {
      const ConstantLayerParameters& p = layer.constant();
      KORVEX_CHECK(HullInside(wanted.y, 0, int64_t{p.y_dim()} - 1));
      KORVEX_CHECK(HullInside(wanted.x, 0, int64_t{p.x_dim()} - 1));
      Region r = wanted;
      // Unlike y and x, which must lie inside the constant, excess depth is cut off.
      r.z = RangeIntersect(wanted.z, DenseRange(p.z_dim()));
      return {r};
    }
    case LayerProto::kTranspose: {
      Region src = in(0);
      RegionUpdateBox(&src);
      // The wanted part is first mapped to input coordinates, and its offsets are then both
      // measured and read back in the input's own layout. The round trip can widen the region to
      // everything between its first and last element.
      return {LinearOffsets(in(0), src.CheckedStridedBox(),
                            PermuteRegionForTranspose(layer, wanted))};
    }
    case LayerProto::kMatrixMultiply: {
      KORVEX_CHECK(inputs.size() == 2);
      // The left z is summed against the right x, or against the right z when that side is
      // transposed, so that dimension is needed in full on both sides. The wanted z selects the
      // right side's columns, which a transposed operand keeps along x.
      Region first = wanted;
      first.z = inputs[0].z;
      Region second = wanted;
      if (layer.matrix_multiply().transpose_rhs()) {
        second.x = wanted.z;
        second.z = inputs[1].z;
      } else {
        second.x = inputs[1].x;
      }
      return {first, second};
    }
    case LayerProto::kGather:
    case LayerProto::kScatterNd:
      // Needs the first and the last input whole; two regions come back even if the layer has more
      // inputs. Braced lists are evaluated left to right, so in(0) has ruled out an empty vector
      // before back() runs.
      return {in(0), inputs.back()};
    case LayerProto::kInputShard: {
      const InputShardLayerParameters& p = layer.input_shard();
      KORVEX_CHECK(HullInside(wanted.y, 0, int64_t{p.y_in_dim()} - 1));
      KORVEX_CHECK(HullInside(wanted.x, 0, int64_t{p.x_in_dim()} - 1));
      Region r = wanted;
      r.z = RangeIntersect(wanted.z, DenseRange(p.z_in_dim()));
      return {r};
    }
    case LayerProto::kBroadcast: {
      // The y and x bounds are one and two elements looser than the
      // broadcast extents; the result is cut to the input below anyway.
      const BroadcastLayerParameters& p = layer.broadcast();
      KORVEX_CHECK(RangeContains(Run(0, p.y_out_dim()), wanted.y));
      KORVEX_CHECK(RangeContains(Run(0, int64_t{p.x_out_dim()} + 1), wanted.x));
      KORVEX_CHECK(RangeContains(Run(0, int64_t{p.z_out_dim()} - 1), wanted.z));
      // Along a broadcast dimension the input is smaller than the output, so the cut leaves the
      // positions the input has: [0:4] against a single element gives [0:0].
      return {Intersect(wanted, DenseRegion(in(0)))};
    }
    case LayerProto::kInternalPadding:
      // Positions added by the padding lie outside the input and drop out in the cut.
      return {Intersect(wanted, Dense(in(0)))};
    case LayerProto::kTensorMovement: {
      Region r = wanted;
      const auto& transforms = layer.tensor_movement().transforms();
      // From the last step to the first; an empty chain leaves `wanted`.
      for (auto it = transforms.rbegin(); it != transforms.rend(); ++it) {
        r = InverseTensorTransform(*it, r);
      }
      return {r};
    }
    case LayerProto::kDistance: {
      Region first = in(0);
      // The output's x runs over the first input alone, so only that is narrowed; the second input
      // is needed whole for any wanted part.
      first.x = wanted.x;
      return {first, in(1)};
    }
    default:
      // A layer kind must be given a case above before it can be propagated.
      Fatal("Layer kind without a padding rule");
  }
}

}  // namespace korvex::model
