/*
 * Works out the region a layer produces from its parameters and the regions of its inputs.
 * InferOutputShape is the entry: it refuses inputs that carry a memory box, then ApplyRule picks a
 * rule by the layer's kind, with helpers for windows, joins, reshapes and the like. Failures take
 * two routes: missing inputs and some bad parameters come back as a status, while shapes that
 * break a rule's assumptions fail a check or call Fatal. The functions after InferOutputShape
 * transpose, resize and measure regions, and several rules use them too.
 */
#include "model/shapes/shape_inference.h"

#include <algorithm>
#include <optional>
#include <set>
#include <string>

#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "model/shapes/dimension_kind.h"
#include "model/shapes/region_proto.h"
#include "model/shapes/tensor_transform.h"
#include "model/shapes/window_padding.h"
#include "support/check.h"
#include "support/logging.h"
#include "support/status_macros.h"

namespace korvex::model {
namespace {

// The numbers Region::range takes. They run opposite to the batch, y, x, z order of boxes and
// transpose positions, so position p is dimension 3 - p.
constexpr int kZ = 0, kX = 1, kY = 2, kBatch = 3;

int64_t Size(const IndexRange& range) { return RangeSize(range); }

// Fails on a remainder instead of rounding: 120 by 8 gives 15, while 120 by 7 stops. A zero
// divisor is caught before the modulo, which would be undefined.
int32_t ExactDivide(int64_t a, int64_t b) {
  KORVEX_CHECK(b != 0 && a % b == 0);
  return static_cast<int32_t>(a / b);
}

// The arguments come batch first, although dimensions are numbered from z. All four have the same
// type, so the compiler cannot catch a swapped pair.
Region DenseExtents(int64_t batch, int64_t y, int64_t x, int64_t z) {
  Region region;
  region.batch = DenseRange(batch);
  region.y = DenseRange(y);
  region.x = DenseRange(x);
  region.z = DenseRange(z);
  return region;
}

// An empty range maps to kEmptyInterval without calling RangeHullInterval, so callers can compare
// or test hulls without checking for emptiness first.
Interval Hull(const IndexRange& range) {
  return range.segments.empty() ? kEmptyInterval : RangeHullInterval(range);
}

// The recoverable kind of failure, for a layer whose own description is wrong. The phrase must
// read on from the name, as in "Layer a has a block size below 1."
absl::Status InvalidLayer(const LayerProto& layer, const char* what) {
  return absl::InvalidArgumentError(
      absl::StrFormat("Layer %s %s.", layer.name(), what));
}

// The stripped extent of a window's input: end padding is not read.
int64_t WindowInputExtent(IndexRange range) {
  // The range was passed by value, so stripping it leaves the caller's region as it was.
  RangeStripLeadingPadding(&range);
  RangeStripTrailingPadding(&range);
  return Size(range);
}

// The dense output range of one windowed dimension over `in`.
IndexRange WindowedRange(int padding_type, int32_t before, int32_t after,
                         const IndexRange& in, int32_t kernel, int32_t dilation,
                         int32_t stride) {
  // Output sizes depend on the span the kernel covers once dilation has spread it out, not on its
  // count of weights.
  const int32_t dilated_kernel = EffectiveKernel(kernel, dilation);
  const int32_t in_extent = static_cast<int32_t>(WindowInputExtent(in));
  // The before and after amounts count only for CUSTOM padding. The other types derive the size
  // from the type, the extent, the kernel and the stride, and ignore both amounts.
  absl::StatusOr<int32_t> size =
      padding_type == CUSTOM
          ? WindowOutputSize(before, after, in_extent, dilated_kernel, stride)
          : ComputePadding(padding_type, in_extent, dilated_kernel, stride);
  // The function returns a plain range, so a size that cannot be computed ends here instead of
  // reaching the caller as a status.
  if (!size.ok()) Fatal(std::string(size.status().message()));
  return DenseRange(*size);
}

// The y and x ranges, read alike from 2-D and 3-D windows.
template <typename Window>
void InferWindowedYx(const LayerProto& layer, const Window& window,
                     const Region& in, Region& out) {
  // Read whatever the padding type is: an unset protobuf submessage yields its default instance,
  // and WindowedRange ignores the amounts unless the type is CUSTOM.
  const auto& custom = window.custom_padding();
  out.y = WindowedRange(window.padding(), custom.y_before(), custom.y_after(),
                        in.y, layer.kernel_y_dim(), window.y_dilation_rate(),
                        layer.y_stride());
  out.x = WindowedRange(window.padding(), custom.x_before(), custom.x_after(),
                        in.x, layer.kernel_x_dim(), window.x_dilation_rate(),
                        layer.x_stride());
}

// Fills in y and x of an output whose batch and z the caller has already set; the first check
// fails if they were left empty. Callers therefore assign those two before the call.
absl::Status InferWindowedExtents(const LayerProto& layer, const Region& in,
                                  Region& out) {
  KORVEX_CHECK(Size(out.batch) > 0 && Size(out.z) > 0);
  // WindowedRange reduces each range to one extent, which describes a window's input only when
  // that input is a single stretch.
  KORVEX_CHECK(!RangeIsFragmented(in.y) && !RangeIsFragmented(in.x));
  const WindowProto& window = WindowOf(layer);
  // Strides and dilations are tested before the window arithmetic uses them, so a bad step is
  // returned as a status and not met inside WindowedRange, where a failure is fatal.
  if (absl::Status status = CheckLayerSteps(
          layer, {layer.y_stride(), layer.x_stride(), window.y_dilation_rate(),
                  window.x_dilation_rate()});
      !status.ok()) {
    return status;
  }
  InferWindowedYx(layer, window, in, out);
  return absl::OkStatus();
}

// Here the batch dimension serves as the third windowed dimension, w. It is computed along with y
// and x, so z is the one range the caller must set beforehand.
absl::Status InferWindowedExtents3d(const LayerProto& layer, const Region& in,
                                    Region& out) {
  KORVEX_CHECK(Size(out.z) > 0);
  KORVEX_CHECK(!RangeIsFragmented(in.batch) && !RangeIsFragmented(in.y) &&
               !RangeIsFragmented(in.x));
  const Window3dProto& window = Window3dOf(layer);
  if (absl::Status status = CheckLayerSteps(
          layer, {layer.w_stride(), layer.y_stride(), layer.x_stride(),
                  window.w_dilation_rate(), window.y_dilation_rate(),
                  window.x_dilation_rate()});
      !status.ok()) {
    return status;
  }
  const Padding3dProto& custom = window.custom_padding();
  out.batch = WindowedRange(window.padding(), custom.w_before(),
                            custom.w_after(), in.batch, layer.kernel_w_dim(),
                            window.w_dilation_rate(), layer.w_stride());
  InferWindowedYx(layer, window, in, out);
  return absl::OkStatus();
}

// The hulls of every dimension but `d` agree across the inputs.
void CheckOtherDimensionsAgree(const std::vector<Region>& inputs, int d) {
  // Hulls are compared, not whole ranges, so inputs may differ in how padding lies inside equal
  // bounds. Comparing with the first input is enough, as equality carries over; a single input
  // passes.
  for (size_t i = 1; i < inputs.size(); ++i) {
    for (int other = 0; other < 4; ++other) {
      if (other == d) continue;
      KORVEX_CHECK(Hull(inputs[i].range(other)) ==
                   Hull(inputs[0].range(other)));
    }
  }
}

IndexRange Concatenated(const std::vector<Region>& inputs, int d) {
  IndexRange range;
  for (const Region& input : inputs) {
    // A repeated pattern (a flattened tensor's padded pixels) is appended
    // written out: only the joined range as a whole could repeat.
    IndexRange part = input.range(d);
    // RangeUnroll takes a pointer and may rewrite what it is given, so it works on the local copy
    // and the input keeps its repeated form.
    RangeAppendRange(&range, RangeUnroll(&part));
  }
  return range;
}

// Modes 1, 2 and 3 name the joined dimension as z, x and y. Mode 4 names none: the dimension is
// found by seeing where each input carries on from the output so far. At least one input is
// present, since ApplyRule has checked the count.
Region Concatenation(const LayerProto& layer,
                     const std::vector<Region>& inputs) {
  const int mode = layer.concatenation().mode();
  if (mode != 4) {
    const int d = mode - 1;
    KORVEX_CHECK(d >= 0 && d <= 2);
    CheckOtherDimensionsAgree(inputs, d);
    Region out = inputs[0];
    out.range(d) = Concatenated(inputs, d);
    return out;
  }
  Region out = inputs[0];
  // Holds the one dimension found to grow. Growing in two would leave a union that is not a box,
  // so a second one fails the check below.
  std::optional<int> grown;
  for (size_t i = 1; i < inputs.size(); ++i) {
    for (int d = 0; d < 4; ++d) {
      const IndexRange& range = inputs[i].range(d);
      // The comparison is with the accumulated range, not the first input's. For z [0:3], [4:7]
      // and [8:11] the output grows to [0:7], then [0:11], while the matching x, y and batch are
      // skipped.
      if (range == out.range(d)) continue;
      KORVEX_CHECK(!range.segments.empty() && !out.range(d).segments.empty());
      // The next input must start right after the last index so far, which rules out gaps,
      // overlaps and inputs out of order. The sum is done in 64 bits so that adding one cannot
      // overflow.
      KORVEX_CHECK(int64_t{RangeFirst(range)} ==
                   int64_t{RangeLast(out.range(d))} + 1);
      KORVEX_CHECK(!grown || *grown == d);
      grown = d;
      RangeAppendRange(&out.range(d), range);
    }
  }
  return out;
}

// Elements are dealt to the inputs in turn, so earlier inputs may hold at most one more than later
// ones. The drops add up to the first size minus the last: 3, 3, 2 passes with 1, while 3, 2, 1
// fails with 2.
Region Interleave(const LayerProto& layer, const std::vector<Region>& inputs) {
  const int d = ModeToDimensionIndex(layer);
  CheckOtherDimensionsAgree(inputs, d);
  int64_t decrease = 0;
  for (size_t i = 1; i < inputs.size(); ++i) {
    const int64_t previous = Size(inputs[i - 1].range(d));
    const int64_t current = Size(inputs[i].range(d));
    KORVEX_CHECK(current <= previous);
    decrease += previous - current;
  }
  KORVEX_CHECK(decrease < 2);
  Region out = inputs[0];
  // Without padding the sizes simply add up: 3, 3 and 2 give 8.
  if (!RangeHasPadding(inputs[0].range(d))) {
    for (const Region& input : inputs) {
      KORVEX_CHECK(!RangeHasPadding(input.range(d)));
    }
    out.range(d) = Concatenated(inputs, d);
  } else {
    // With padding, the inputs must be identical, so that every segment grows by the same factor.
    // Two inputs of 3 valid elements and 1 padding give 6 valid and 2 padding, not two copies end
    // to end.
    for (const Region& input : inputs) KORVEX_CHECK(input == inputs[0]);
    RangeScaleSegments(&out.range(d).segments,
                       static_cast<int32_t>(inputs.size()));
  }
  return out;
}

// One of y, x and z may be -1 and is then worked out from the element count; batch must be given.
// For 24 valid elements with batch 1, y 2 and z 4, x becomes 24 / 8 = 3.
Region Reshape(const LayerProto& layer, const Region& in) {
  const ReshapeLayerParameters& p = layer.reshape();
  int inferred = 0;
  for (int32_t field : {p.y_out_dim(), p.x_out_dim(), p.z_out_dim()}) {
    if (field == -1) ++inferred;
  }
  KORVEX_CHECK(inferred <= 1);
  // Padding is left out of the count, since the requested dimensions describe the real elements.
  // TransferPaddingElements then fits the input's padding to the new shape.
  const int64_t n = RegionValidElementCount(in);
  int64_t y = p.y_out_dim(), x = p.x_out_dim(), z = p.z_out_dim();
  const int64_t batch = p.batch_out_dim();
  // The check above leaves at most one -1, so the product in whichever division runs is made of
  // given sizes. A zero among them fails in ExactDivide.
  if (y == -1) y = ExactDivide(n, batch * x * z);
  if (x == -1) x = ExactDivide(n, batch * y * z);
  if (z == -1) z = ExactDivide(n, batch * y * x);
  std::optional<Region> out =
      TransferPaddingElements(in, DenseExtents(batch, y, x, z));
  KORVEX_CHECK(out.has_value());
  return *out;
}

// Sizes must match or one of them must be 1: 1 and 8 give 8, while 4 and 8 are fatal. Where they
// match, the first input's range is kept as it is, including its padding.
Region Broadcasting(const LayerProto& layer,
                    const std::vector<Region>& inputs) {
  KORVEX_CHECK(inputs.size() == 2);
  const Region& in0 = inputs[0];
  const Region& in1 = inputs[1];
  Region out = in0;
  for (int d = 0; d < 4; ++d) {
    const int64_t a = Size(in0.range(d)), b = Size(in1.range(d));
    if (a == b) continue;
    if (std::min(a, b) != 1) {
      Fatal(absl::StrFormat(
          "Vector layer %s with inconsistent input shapes: "
          "%s vs %s",
          layer.name(), RegionToString(in0), RegionToString(in1)));
    }
    // The range is set from the larger size alone, even when the first input already had that
    // size.
    out.SetDimensionRange(d, std::max(a, b));
  }
  return out;
}

Region Slice(const LayerProto& layer, const Region& in) {
  const int d = ModeToDimensionIndex(layer);
  const int32_t begin = layer.slice().in_start();
  const int32_t size = layer.slice().in_size();
  // Must come before the interval is built: its ends are inclusive, so a size of 0 would put the
  // end before the start.
  KORVEX_CHECK(size > 0);
  const Interval kept{begin, begin + size - 1};
  KORVEX_CHECK(IntervalContains(Hull(in.range(d)), kept));
  Region out = in;
  // With a start of 4 and a size of 4, [4:7] is kept and then moved to [0:3], because an output's
  // indices count from its own start.
  RangeRestrict(&out.range(d), kept);
  RangeShiftToZero(out.range(d));
  return out;
}

Region ZeroPadding(const LayerProto& layer, const Region& in) {
  const int d = ModeToDimensionIndex(layer);
  // The leading zeros form a dense range of their own, to which the input's range and then the
  // trailing amount are appended. With 2 before, an extent of 5 and 1 after, the result spans 8.
  IndexRange range = DenseRange(layer.zero_padding().pre_padding());
  RangeAppendRange(&range, in.range(d));
  RangeAppend(&range, false, layer.zero_padding().post_padding());
  Region out = in;
  out.range(d) = range;
  return out;
}

// Rows are x and columns are z, so an x 3, z 4 input times an x 4, z 5 input gives x 3, z 5. With
// the right side transposed, its z is the summed dimension and its x becomes the output's z. Batch
// and y must match exactly, ranges included.
Region MatrixMultiply(const LayerProto& layer, const Region& in0,
                      const Region& in1) {
  KORVEX_CHECK(in0.batch == in1.batch && in0.y == in1.y);
  Region out = in0;
  if (layer.matrix_multiply().transpose_rhs()) {
    KORVEX_CHECK(Size(in0.z) == Size(in1.z));
    out.z = in1.x;
  } else {
    KORVEX_CHECK(Size(in0.z) == Size(in1.x));
    out.z = in1.z;
  }
  return out;
}

Region Output(const LayerProto& layer, const Region& in) {
  const RegionProto& stored = layer.output().output_region();
  // Unless exactly one range is stored, the region is taken from the layer as it is and the input
  // is not looked at. InputsRead tests the same count, so the two conditions must change together.
  if (stored.ranges_size() != 1) return RegionFromProto(stored);
  // z may still end in padding, which goes away when the dense range replaces it below. The other
  // dimensions are passed on unchanged and must have no padding.
  KORVEX_CHECK(!RangeFrontIsPadding(in.z) && !RangeIsFragmented(in.z));
  KORVEX_CHECK(!RangeHasPadding(in.x) && !RangeHasPadding(in.y) &&
               !RangeHasPadding(in.batch));
  Region out = in;
  out.z = DenseRange(OutputLayerRegionSize(layer));
  return out;
}

Region Broadcast(const LayerProto& layer, const Region& in) {
  const BroadcastLayerParameters& p = layer.broadcast();
  // Kinds count 1 to 4 as batch, y, x, z here, unlike in the reduction rule, where 1 is z. The set
  // makes order and repeats in the list irrelevant.
  std::set<int> kinds(p.dimensions().begin(), p.dimensions().end());
  Region out = in;
  if (kinds.count(1)) {
    KORVEX_CHECK(Size(in.batch) == 1);
    out.batch = DenseRange(p.batch_out_dim());
  }
  if (kinds.count(2)) {
    KORVEX_CHECK(Size(in.y) == 1);
    out.y = DenseRange(p.y_out_dim());
  }
  if (kinds.count(3)) {
    KORVEX_CHECK(Size(in.x) == 1);
    out.x = DenseRange(p.x_out_dim());
  }
  if (kinds.count(4)) out.z = DenseRange(p.z_out_dim());
  return out;
}

// Counts size-one dimensions among batch, y and x, leaving out z. A count of at least 2 means the
// input is at most a list of vectors along z, the form the gather and scatter rules expect of
// their first input.
int CountOfOnes(const Region& in) {
  return (Size(in.batch) == 1) + (Size(in.y) == 1) + (Size(in.x) == 1);
}

// The number of inputs each kind reads; a model can leave some out.
size_t InputsRead(const LayerProto& layer) {
  // ApplyRule relies on these counts before it indexes the inputs, so a rule that starts to read
  // inputs[1] must be listed under 2 here. The default asks for one input.
  switch (layer.layer_parameters_case()) {
    case LayerProto::kInput:
    case LayerProto::kConstant:
    case LayerProto::kInputShard:
    case LayerProto::kInternalPadding:
    case LayerProto::kInterDieInput:
    case LayerProto::kBranchOp:
    case LayerProto::kBlockEntrance:
    case LayerProto::kJumpOp:
    // Zero because a scalar operation may take its value from the layer instead; its rule handles
    // an empty list itself.
    case LayerProto::kScalarOp:
      return 0;
    case LayerProto::kVector:
    case LayerProto::kMultinomial:
    case LayerProto::kMatrixMultiply:
    case LayerProto::kGather:
    case LayerProto::kDistance:
      return 2;
    case LayerProto::kOutput:
      return layer.output().output_region().ranges_size() == 1 ? 1 : 0;
    default:
      return 1;
  }
}

// The count of inputs is checked first, so that no rule indexes past the end of the list.
absl::StatusOr<Region> ApplyRule(const LayerProto& layer,
                                 const std::vector<Region>& inputs) {
  if (inputs.size() < InputsRead(layer)) {
    return InvalidLayer(layer, "has fewer inputs than its kind reads");
  }
  // Kinds that read no input still need something for in0 to refer to. Being static, the empty
  // region outlives the call.
  static const Region kNone;
  const Region& in0 = inputs.empty() ? kNone : inputs[0];
  switch (layer.layer_parameters_case()) {
    case LayerProto::kClassifier: {
      // An input with padding is accepted for operation 1 and for no other.
      if (layer.classifier().op() != 1) KORVEX_CHECK(!RegionHasPadding(in0));
      return in0;
    }
    case LayerProto::kConcatenation:
      return Concatenation(layer, inputs);
    case LayerProto::kConvolution: {
      Region out;
      // Batch and z are set before InferWindowedExtents, which checks that they are not empty and
      // then adds y and x.
      out.batch = in0.batch;
      out.z = DenseRange(layer.convolution().z_out_dim());
      KORVEX_RETURN_IF_ERROR(InferWindowedExtents(layer, in0, out));
      return out;
    }
    case LayerProto::kDepthwiseConvolution: {
      Region out = in0;
      const int32_t multiplier =
          layer.depthwise_convolution().depth_multiplier();
      // Checked before scaling, as a factor of zero or less would leave z without a usable size.
      if (multiplier < 1)
        return InvalidLayer(layer, "has a depth multiplier below 1");
      // Each segment is scaled, so padding in z grows in proportion with the channels. The y and x
      // copied from the input are replaced by the windowed ones.
      RangeScaleSegments(&out.z.segments, multiplier);
      KORVEX_RETURN_IF_ERROR(InferWindowedExtents(layer, in0, out));
      return out;
    }
    case LayerProto::kFullyConnected: {
      Region out = in0;
      SetZExtent(out, layer.fully_connected().z_out_dim());
      return out;
    }
    case LayerProto::kImageInterpolation: {
      KORVEX_CHECK(!RangeHasPadding(in0.y) && !RangeHasPadding(in0.x));
      Region out = in0;
      SetYExtent(out, layer.image_interpolation().y_out_dim());
      SetXExtent(out, layer.image_interpolation().x_out_dim());
      return out;
    }
    case LayerProto::kInput:
      return RegionFromProto(layer.input().padded_shape());
    case LayerProto::kPooling: {
      Region out;
      // The batch is rebuilt from its size and loses any padding structure, whereas z keeps the
      // input's range as it is.
      out.batch = DenseRange(Size(in0.batch));
      out.z = in0.z;
      KORVEX_RETURN_IF_ERROR(InferWindowedExtents(layer, in0, out));
      return out;
    }
    case LayerProto::kReshape:
      return Reshape(layer, in0);
    case LayerProto::kSlice:
      return Slice(layer, in0);
    case LayerProto::kVector:
      return Broadcasting(layer, inputs);
    case LayerProto::kZeroPadding:
      return ZeroPadding(layer, in0);
    case LayerProto::kInterleave:
      return Interleave(layer, inputs);
    case LayerProto::kSpaceToDepth:
    case LayerProto::kDepthToSpace: {
      const bool to_depth =
          layer.layer_parameters_case() == LayerProto::kSpaceToDepth;
      const int32_t block =
          static_cast<int32_t>(to_depth ? layer.space_to_depth().block_size()
                                        : layer.depth_to_space().block_size());
      if (block < 1) return InvalidLayer(layer, "has a block size below 1");
      Region out = in0;
      // The two directions mirror each other and keep the element count. With a block of 2, y 4, x
      // 6, z 3 becomes y 2, x 3, z 12, and back again.
      if (to_depth) {
        RangeDivide(&out.y, block);
        RangeDivide(&out.x, block);
        RangeScale(&out.z, block * block);
      } else {
        RangeScale(&out.y, block);
        RangeScale(&out.x, block);
        RangeDivide(&out.z, block * block);
      }
      return out;
    }
    case LayerProto::kConstant: {
      const ConstantLayerParameters& p = layer.constant();
      return DenseExtents(p.batch_dim(), p.y_dim(), p.x_dim(),
                          p.inferred_z_dim());
    }
    case LayerProto::kTransposedConvolution: {
      KORVEX_CHECK(!RangeHasPadding(in0.y) && !RangeHasPadding(in0.x));
      const TransposedConvolutionLayerParameters& p =
          layer.transposed_convolution();
      // The output extents come from the layer itself; just the batch size is taken from the
      // input.
      return DenseExtents(Size(in0.batch), p.y_out_dim(), p.x_out_dim(),
                          p.z_out_dim());
    }
    case LayerProto::kSpaceToBatch: {
      KORVEX_CHECK(!RangeHasPadding(in0.y) && !RangeHasPadding(in0.x));
      const BlockShapeProto& block = layer.space_to_batch().block_size();
      const Padding2dProto& pad = layer.space_to_batch().padding_amount();
      if (block.y_dim() < 1 || block.x_dim() < 1) {
        return InvalidLayer(layer, "has a block size below 1");
      }
      Region out = in0;
      // A 2 x 2 block turns batch 1, y 4, x 6 into batch 4, y 2, x 3. The widening cast makes the
      // product 64-bit.
      out.batch =
          DenseRange(int64_t{block.y_dim()} * block.x_dim() * Size(in0.batch));
      // The amounts before and after are added first, so it is the padded extent that must be a
      // multiple of the block. A remainder fails in ExactDivide.
      out.y = DenseRange(ExactDivide(
          Size(in0.y) + pad.y_before() + pad.y_after(), block.y_dim()));
      out.x = DenseRange(ExactDivide(
          Size(in0.x) + pad.x_before() + pad.x_after(), block.x_dim()));
      return out;
    }
    case LayerProto::kBatchToSpace: {
      KORVEX_CHECK(!RangeHasPadding(in0.y) && !RangeHasPadding(in0.x));
      const BlockShapeProto& block = layer.batch_to_space().block_size();
      const Padding2dProto& crop = layer.batch_to_space().crop_amount();
      if (block.y_dim() < 1 || block.x_dim() < 1) {
        return InvalidLayer(layer, "has a block size below 1");
      }
      Region out = in0;
      RangeDivide(&out.batch,
                  static_cast<int32_t>(block.y_dim() * block.x_dim()));
      // Cropping comes after the blocks are spread out: y 2 with a block of 2 and a crop of 1
      // after gives 2 * 2 - 1 = 3.
      out.y = DenseRange(block.y_dim() * Size(in0.y) - crop.y_before() -
                         crop.y_after());
      out.x = DenseRange(block.x_dim() * Size(in0.x) - crop.x_before() -
                         crop.x_after());
      return out;
    }
    case LayerProto::kMultinomial: {
      // It is the field's presence that matters here, not its value.
      if (layer.multinomial().has_is_normalized())
        KORVEX_CHECK(Size(in0.z) >= 2);
      Region out = in0;
      SetZExtent(out, layer.multinomial().z_out_dim());
      // The second input's z must fit in the output's, which was set from the layer just above.
      KORVEX_CHECK(Size(out.z) >= Size(inputs[1].z));
      return out;
    }
    case LayerProto::kReduction: {
      int64_t y = Size(in0.y), x = Size(in0.x), z = Size(in0.z);
      // Kinds here are 1 for z, 2 for x and 3 for y; batch is not reduced. Each one listed
      // collapses to size 1, so repeats do no harm.
      for (int kind : layer.reduction().dimensions()) {
        if (kind == 1) z = 1;
        if (kind == 2) x = 1;
        if (kind == 3) y = 1;
      }
      // Must follow the loop, since an explicit z size takes precedence over the 1 that reducing z
      // would give.
      if (layer.reduction().has_z_out_dim()) z = layer.reduction().z_out_dim();
      return DenseExtents(Size(in0.batch), y, x, z);
    }
    case LayerProto::kSfc: {
      KORVEX_CHECK(Size(in0.y) == 1 && Size(in0.x) == 1);
      Region out = in0;
      SetZExtent(out, layer.sfc().z_out_dim());
      return out;
    }
    case LayerProto::kScalarOp: {
      // With no inputs the operand is an immediate in the layer, and the result is a single
      // element.
      if (inputs.empty()) {
        KORVEX_CHECK(layer.scalar_op().has_immediate());
        return DenseExtents(1, 1, 1, 1);
      }
      // Two inputs must have equal regions, so returning the first stands for both.
      if (inputs.size() == 2) KORVEX_CHECK(inputs[0] == inputs[1]);
      return in0;
    }
    case LayerProto::kTopK: {
      const int32_t k = layer.top_k().z_out_dim();
      KORVEX_CHECK(Size(in0.y) == 1 && Size(in0.x) == 1 && k <= Size(in0.z));
      Region out = in0;
      SetZExtent(out, k);
      return out;
    }
    case LayerProto::kTranspose:
      return TransposeRegion(
          in0, PermutationFromDimensions(layer.transpose().permutation()));
    case LayerProto::kMatrixMultiply:
      return MatrixMultiply(layer, in0, inputs[1]);
    case LayerProto::kIndexUnpool:
      return DenseExtents(Size(in0.batch), layer.index_unpool().y_out_length(),
                          layer.index_unpool().x_out_length(), Size(in0.z));
    case LayerProto::kOneHot:
      // The indices lie along x, and each one expands into a vector of the given depth along z.
      // Batch 2, x 5 and depth 10 give batch 2, y 1, x 5, z 10.
      KORVEX_CHECK(Size(in0.y) == 1 && Size(in0.z) == 1);
      return DenseExtents(Size(in0.batch), Size(in0.y), Size(in0.x),
                          layer.one_hot().depth());
    case LayerProto::kConvolution3D: {
      Region out;
      out.z = DenseRange(layer.convolution_3d().z_out_dim());
      // The output's batch is still empty here, which is allowed: the 3-D form computes it as the
      // w dimension.
      KORVEX_RETURN_IF_ERROR(InferWindowedExtents3d(layer, in0, out));
      return out;
    }
    case LayerProto::kGather: {
      // The first input holds the indices along z, the second the data. The chosen axis of the
      // data takes the number of indices: data of x 100, z 16 gathered on axis 1 by 5 indices
      // gives x 5, z 16.
      KORVEX_CHECK(CountOfOnes(in0) >= 2);
      const int32_t axis = layer.gather().axis();
      KORVEX_CHECK(axis >= 0 && axis <= 3);
      Region out = inputs[1];
      out.range(axis) = in0.z;
      return out;
    }
    // The two kinds differ here just in the field that holds the size. No start position enters
    // into it, so the shape depends on the size alone.
    case LayerProto::kDynamicSlice:
    case LayerProto::kIndexedSlice: {
      const int32_t size =
          layer.layer_parameters_case() == LayerProto::kDynamicSlice
              ? layer.dynamic_slice().slice_size()
              : layer.indexed_slice().in_size();
      Region out = in0;
      // One dimension is replaced and the rest are copied, so of the checks that follow, those for
      // unchanged dimensions hold by themselves.
      out.SetDimensionRange(ModeToDimensionIndex(layer), size);
      KORVEX_CHECK(Size(in0.y) >= Size(out.y));
      KORVEX_CHECK(Size(in0.x) >= Size(out.x));
      KORVEX_CHECK(Size(in0.z) >= Size(out.z));
      return out;
    }
    case LayerProto::kScatterNd: {
      // Each index vector lies along z and has at most one component for each of the four
      // dimensions it can address.
      KORVEX_CHECK(Size(in0.z) <= 4 && CountOfOnes(in0) >= 2);
      const ScatterNdLayerParameters& p = layer.scatter_nd();
      return DenseExtents(p.batch_out_dim(), p.y_out_dim(), p.x_out_dim(),
                          p.z_out_dim());
    }
    case LayerProto::kInputShard: {
      const InputShardLayerParameters& p = layer.input_shard();
      return DenseExtents(p.batch_in_dim(), p.sharded_y_in_dim(),
                          p.sharded_x_in_dim(), p.z_out_dim());
    }
    case LayerProto::kOutput:
      return Output(layer, in0);
    case LayerProto::kOutputShard: {
      const OutputShardLayerParameters& p = layer.output_shard();
      Region out = in0;
      SetYExtent(out, p.sharded_y_out_dim());
      SetZExtent(out, OutputLayerRegionSize(layer));
      // The shard's rows must be the input's rows and must fit in the full output: 8 rows starting
      // at 16 need a y of at least 24. z may be smaller than the input's.
      KORVEX_CHECK(Size(in0.y) == Size(out.y));
      KORVEX_CHECK(p.y_out_dim() >= p.sharded_y_out_begin() + Size(out.y));
      KORVEX_CHECK(Size(in0.z) >= Size(out.z));
      return out;
    }
    case LayerProto::kBroadcast:
      return Broadcast(layer, in0);
    case LayerProto::kInternalPadding:
      return RegionFromProto(layer.internal_padding().output_region());
    case LayerProto::kInterDieInput: {
      const InterDieInputLayerParameters& p = layer.inter_die_input();
      return DenseExtents(p.batch_out_dim(), p.y_out_dim(), p.x_out_dim(),
                          p.z_out_dim());
    }
    case LayerProto::kRanking:
      return DenseExtents(Size(in0.batch), 1, 1, layer.ranking().z_out_dim());
    case LayerProto::kTensorMovement: {
      Region out = in0;
      // Each transform works on the result of the one before, so their order in the layer matters.
      // With no transforms the input passes through.
      for (const TensorTransformProto& transform :
           layer.tensor_movement().transforms()) {
        out = ApplyTensorTransform(transform, out);
      }
      return out;
    }
    // These kinds yield a default Region, not an error, so callers still get a value for them.
    case LayerProto::kBranchOp:
    case LayerProto::kBlockEntrance:
    case LayerProto::kJumpOp:
      return Region();
    case LayerProto::kDistance:
      // Batch counts the second input's entries and x the first input's, with one value for each
      // pair.
      return DenseExtents(Size(inputs[1].batch), 1, Size(in0.x), 1);
    case LayerProto::kNormalization:
    case LayerProto::kSelect:
    case LayerProto::kReverse:
    case LayerProto::kDynamicUpdateSlice:
    case LayerProto::kSpill:
    case LayerProto::kFetch:
    case LayerProto::kRescaling:
    case LayerProto::kIdentity:
    case LayerProto::kInterDieOutput:
    case LayerProto::kArgumentCopy:
      return in0;
    // The switch has no default label, so a compiler can warn about a kind without a case. An
    // unset kind, or a value not listed, goes on to Fatal below.
    case LayerProto::LAYER_PARAMETERS_NOT_SET:
      break;
  }
  Fatal("Layer without a kind the shapes know");
}

}  // namespace

// Shapes alone are handled here, so a region with a memory box is refused before a rule could copy
// the box into its output. An error from the rule is returned unchanged.
absl::StatusOr<Region> InferOutputShape(const LayerProto& layer,
                                        const std::vector<Region>& inputs) {
  for (const Region& input : inputs) KORVEX_CHECK(!input.box.is_set());
  absl::StatusOr<Region> out = ApplyRule(layer, inputs);
  // The texts are built only when this level of logging is on, and only for a result that exists
  // to be printed.
  if (out.ok() && VerboseEnabled(9)) {
    std::vector<std::string> texts;
    for (const Region& input : inputs) texts.push_back(RegionToString(input));
    KORVEX_VLOG(9) << absl::StrFormat(
        "Infer output shape: %s, inputs %s, output %s", layer.name(),
        absl::StrJoin(texts, " "), RegionToString(*out));
  }
  return out;
}

// Positions count batch, y, x, z from 0. With {0, 3, 1, 2}, a 1 x 2 x 3 x 4 region becomes 1 x 4 x
// 2 x 3. In a boxed region, strides move with their intervals and the offset stays, so each
// element keeps its place in memory.
Region TransposeRegion(const Region& region,
                       const std::array<int, 4>& positions) {
  // Four distinct values, together with the bounds check in the loop, make a permutation; a repeat
  // would copy one dimension twice and lose another.
  KORVEX_CHECK(std::set<int>(positions.begin(), positions.end()).size() == 4);
  Region out = region;
  const bool boxed = region.box.is_set();
  for (int i = 3; i >= 0; --i) {
    KORVEX_CHECK(positions[i] >= 0 && positions[i] <= 3);
    // Output position i takes input position positions[i]; position p is
    // dimension number 3 - p.
    out.range(3 - i) = region.range(3 - positions[i]);
    if (boxed) {
      out.box.intervals[i] = region.box.intervals[positions[i]];
      out.box.strides[i] = region.box.strides[positions[i]];
    }
  }
  return out;
}

// Applies the layer's permutation the other way round from TransposeRegion: position i goes to
// position p[i]. It leads from the layer's output back to its input, so with {0, 3, 1, 2} a 1 x 4
// x 2 x 3 region becomes 1 x 2 x 3 x 4 again. The result starts from a default Region, so a box is
// not carried over.
Region PermuteRegionForTranspose(const LayerProto& layer,
                                 const Region& region) {
  KORVEX_CHECK(layer.layer_parameters_case() == LayerProto::kTranspose);
  const std::array<int, 4> p =
      PermutationFromDimensions(layer.transpose().permutation());
  Region out;
  for (int i = 3; i >= 0; --i) {
    KORVEX_CHECK(p[i] >= 0 && p[i] <= 3);
    out.range(3 - p[i]) = region.range(3 - i);
  }
  return out;
}

// Like the three setters below, this replaces the whole range with a dense one, dropping its
// padding and any offset from zero. A box is left untouched, and the same region is returned so
// that calls can be chained.
Region& SetBatchExtent(Region& region, int64_t n) {
  region.batch = DenseRange(n);
  return region;
}
Region& SetYExtent(Region& region, int64_t n) {
  region.y = DenseRange(n);
  return region;
}
Region& SetXExtent(Region& region, int64_t n) {
  region.x = DenseRange(n);
  return region;
}
Region& SetZExtent(Region& region, int64_t n) {
  region.z = DenseRange(n);
  return region;
}

// Takes the range as given, padding included, where the setters above build a dense one. The
// dimension is numbered from z at 0 to batch at 3.
Region& SetRegionRange(Region& region, int dimension, const IndexRange& range) {
  KORVEX_CHECK(dimension >= 0 && dimension <= 3);
  region.range(dimension) = range;
  return region;
}

bool RegionHasPadding(const Region& region) {
  for (int d : {kZ, kX, kY, kBatch}) {
    if (RangeHasPadding(region.range(d))) return true;
  }
  return false;
}

// Multiplies the sizes without padding, in 64 bits. One dimension with no valid elements makes the
// count 0.
int64_t RegionValidElementCount(const Region& region) {
  int64_t count = 1;
  for (int d = 0; d < 4; ++d) count *= RangeValidSize(region.range(d));
  return count;
}

// Changes its argument in place, moving the first index to 0: [4:7] shifts by -4 to [0:3]. The
// range should not be empty, since the shift is taken from its first index.
IndexRange& RangeShiftToZero(IndexRange& range) {
  return RangeShift(&range, -RangeFirst(range));
}

}  // namespace korvex::model
