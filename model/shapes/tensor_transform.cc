/*
 * Computes the Region a tensor has after one movement step, and carries padding patterns from one
 * shape to another. ApplyTensorTransform picks the rule by the step's kind; a reshape goes through
 * TransferPaddingElements, while duplicate and intra-block reshape have helpers of their own.
 * Ranges are addressed by dimension number, 0 for z up to 3 for batch, whereas permutations, shift
 * offsets and box strides are listed batch first, so 3 - i converts between the two. Broken rules
 * end in Fatal or KORVEX_CHECK; a pattern that does not fit an output extent is reported as
 * nullopt instead.
 */
#include "model/shapes/tensor_transform.h"

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "model/shapes/dimension_kind.h"
#include "model/shapes/region_proto.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::model {
namespace {

// TransferPaddingElements relies on this order: its running stride starts at 1 for z and grows by
// each extent in turn.
constexpr int kDimensionOrder[4] = {0, 1, 2, 3};  // z, x, y, batch

// Counts the elements that are not padding: z {v3 p1} with x 4 gives 3 * 4 = 12, although the
// region's size is 16.
int64_t ValidProduct(const Region& region) {
  int64_t product = 1;
  for (int d = 0; d < 4; ++d) product *= RangeValidSize(region.range(d));
  return product;
}

bool HasPadding(const Region& region) {
  for (int d : kDimensionOrder) {
    if (RangeHasPadding(region.range(d))) return true;
  }
  return false;
}

// Valid and padding elements are compared separately, so 12 valid plus 4 padding does not pass for
// 16 valid.
void CheckSameCounts(const Region& a, const Region& b) {
  if (ValidProduct(a) != ValidProduct(b) ||
      RegionSize(a) - ValidProduct(a) != RegionSize(b) - ValidProduct(b)) {
    Fatal(absl::StrFormat("input %s vs output %s", RegionToString(a),
                          RegionToString(b)));
  }
}

Region Duplicate(const DuplicateTransformProto& step, const Region& in) {
  Region out = RegionFromProto(step.region());
  // Indexed by dimension number ([0] z .. [3] batch); printed batch first.
  const std::array<bool, 4> flags = DimensionFlagsOf(step.dimensions());
  const std::array<bool, 4> printed = {flags[3], flags[2], flags[1], flags[0]};
  // Captures by reference, so the message shows `out` as it stands at the failure, with the
  // dimensions handled so far already replaced.
  auto fail = [&] {
    Fatal(absl::StrFormat("input %s, duplicate %s, is_duplicate %s",
                          RegionToString(in), RegionToString(out),
                          JoinDimensionFlags(printed, "/")));
  };
  for (int d : kDimensionOrder) {
    const bool duplicated = flags[d];
    if (!duplicated) {
      // A dimension that is not duplicated takes the input's range, padding included, whatever the
      // step's region says.
      out.range(d) = in.range(d);
    } else if (d != 0 && RangeSize(in.range(d)) != 1) {
      // Only z may be repeated from more than one element; y, x and batch must have size 1 in the
      // input.
      fail();
    }
  }
  // Padding is dropped on both sides so that only the valid parts have to nest.
  if (!RegionContains(RemoveAllPadding(out), RemoveAllPadding(in))) fail();
  return out;
}

// The two regions of the step serve only to give a ratio per dimension, which is then applied to
// the input. Source batch 2, z 8 and target batch 1, z 16 halve the input's batch and double its
// z.
Region IntraBlockReshape(const IbReshapeTransformProto& step,
                         const Region& in) {
  const Region a = RegionFromProto(step.source_region());
  const Region b = RegionFromProto(step.target_region());
  KORVEX_CHECK(RegionSize(a) == RegionSize(b));
  Region out = in;
  for (int d : kDimensionOrder) {
    const int64_t m = RangeSize(a.range(d)), n = RangeSize(b.range(d));
    if (n < m) {
      // The ratio must be whole, and n > 0 keeps the remainder from dividing by zero.
      KORVEX_CHECK(n > 0 && m % n == 0);
      RangeDivide(&out.range(d), static_cast<int32_t>(m / n));
    } else if (n > m) {
      KORVEX_CHECK(m > 0 && n % m == 0);
      RangeScale(&out.range(d), static_cast<int32_t>(n / m));
    }
  }
  return out;
}

}  // namespace

std::string JoinDimensionFlags(const std::array<bool, 4>& flags,
                               const std::string& separator) {
  return absl::StrCat(flags[0] ? 1 : 0, separator, flags[1] ? 1 : 0, separator,
                      flags[2] ? 1 : 0, separator, flags[3] ? 1 : 0);
}

Region ApplyTensorTransform(const TensorTransformProto& transform,
                            const Region& input) {
  switch (transform.transform_case()) {
    case TensorTransformProto::TRANSFORM_NOT_SET:
      // Fatal ends the process, so control does not run on into the identity case.
      Fatal("Tensor transform without a kind");
    case TensorTransformProto::kIdentity:
      return input;
    case TensorTransformProto::kPermute: {
      const std::array<int, 4> p =
          PermutationFromDimensions(transform.permute().permutation());
      // Output position i takes the input dimension at position p[i], that
      // is dimension number 3 - p[i].
      Region out;
      // With p = {1, 2, 3, 0} and an input of batch 2, y 3, x 4, z 5, position 0 (batch) takes
      // range 3 - 1 = 2, which is y, so the output batch is 3.
      for (int position = 3; position >= 0; --position) {
        KORVEX_CHECK(p[position] >= 0 && p[position] <= 3);
        out.range(3 - position) = input.range(3 - p[position]);
      }
      return out;
    }
    case TensorTransformProto::kReshape: {
      std::optional<Region> out = TransferPaddingElements(
          input, RegionFromProto(transform.reshape().region()));
      // A pattern that does not fit the target is fatal here, since the step offers no other
      // shape.
      KORVEX_CHECK(out.has_value());
      return *out;
    }
    case TensorTransformProto::kSlice: {
      Region slice = RegionFromProto(transform.slice().region());
      // Containment has to be checked before the shift to the origin, which discards where the
      // slice lay in the input.
      KORVEX_CHECK(RegionContains(input, slice) && RegionIsValid(slice));
      return RegionShiftToOrigin(&slice);
    }
    case TensorTransformProto::kShift: {
      const std::array<int32_t, 4> offsets =
          DimensionArrayOf(transform.shift().offsets());
      Region out = input;
      // Offsets are listed batch, y, x, z: {0, 1, 0, 8} moves y by 1 and z by 8.
      RangeShift(&out.batch, offsets[0]);
      RangeShift(&out.y, offsets[1]);
      RangeShift(&out.x, offsets[2]);
      RangeShift(&out.z, offsets[3]);
      return out;
    }
    case TensorTransformProto::kDuplicate:
      return Duplicate(transform.duplicate(), input);
    case TensorTransformProto::kIbReshape:
      return IntraBlockReshape(transform.ib_reshape(), input);
    case TensorTransformProto::kPad: {
      Region out = RegionFromProto(transform.pad().region());
      for (int d : kDimensionOrder) {
        KORVEX_CHECK(!RangeIsFragmented(out.range(d)));
      }
      // The step's region becomes the result; the input only has to fit inside it.
      if (!RegionContains(out, input)) {
        Fatal(absl::StrFormat("Padded output shape %s, input shape %s",
                              RegionToString(out), RegionToString(input)));
      }
      return out;
    }
    case TensorTransformProto::kUnpad: {
      Region padded = RegionFromProto(transform.unpad().region());
      if (!RegionSameBounds(padded, input)) {
        Fatal(absl::StrFormat("Padded input shape %s, input shape %s",
                              RegionToString(padded), RegionToString(input)));
      }
      // The padding is taken off the step's region, not the input, because the input may be
      // described as dense: z 8 against a padded z {v6 p2} gives z 6.
      return RemoveAllPadding(padded);
    }
    case TensorTransformProto::kReverse:
      // The padded shape the step names; the input is not read.
      return RegionFromProto(transform.reverse().padded_shape());
  }
  // Reached only for a case value without a label above; the region passes through unchanged.
  return input;
}

std::optional<Region> TransferPaddingElements(const Region& input,
                                              const Region& target) {
  // There is nothing to move when the input has no padding or the target already has its own; the
  // counts must still agree.
  if (!HasPadding(input) || HasPadding(target)) {
    CheckSameCounts(input, target);
    return target;
  }
  KORVEX_VLOG(3) << absl::StrFormat(
      "Transfer padding elements: input %s, "
      "output %s",
      RegionToString(input), RegionToString(target));
  Region work = input;
  // The strides are taken once, from the padded extents, so removing padding from `work` later
  // does not change them.
  work.box = MakeStridedBox(work);
  Region out = target;
  // Equal sizes mean the target's extents already count the padding elements; otherwise they count
  // valid elements only.
  const bool same = RegionSize(input) == RegionSize(target);
  int64_t output_stride = 1;
  for (int g : kDimensionOrder) {
    KORVEX_VLOG(3) << absl::StrFormat("  out dim %d: %s, stride %d", g,
                                      IndexRangeToString(out.range(g)),
                                      output_stride);
    for (int l : kDimensionOrder) {
      IndexRange& range = work.range(l);
      if (!RangeHasPadding(range)) continue;
      KORVEX_CHECK(work.box.is_set());
      const int64_t input_stride = work.box.strides[3 - l];
      KORVEX_VLOG(3) << absl::StrFormat("    input dim %d: %s, stride %d", l,
                                        IndexRangeToString(range),
                                        input_stride);
      if (input_stride != output_stride) continue;
      const int64_t k = range.multiplier;
      const int64_t c = same ? RangeSize(range) : RangeValidSize(range);
      KORVEX_CHECK(k > 0 && c % k == 0);
      // Length of one period in the target's units. For z {v3 p1} it is 3 when the target counts
      // valid elements and 4 when it counts all; an output extent of 12 then holds 4 or 3 periods.
      const int64_t pattern = c / k;
      const int64_t out_size = RangeSize(out.range(g));
      if (pattern <= 0 || out_size % pattern != 0) {
        KORVEX_VLOG(3) << absl::StrFormat(
            "    Cannot transfere padding elements: output dimension %s, "
            "pattern length %d",
            IndexRangeToString(out.range(g)), pattern);
        return std::nullopt;
      }
      IndexRange moved = range;
      // Reduce to a single period first, then repeat it as often as the output extent holds it.
      RangeDivide(&moved, static_cast<int32_t>(k));
      RangeScale(&moved, static_cast<int32_t>(out_size / pattern));
      out.range(g) = moved;
      KORVEX_VLOG(3) << "      found matching stride: out dim becomes "
                     << IndexRangeToString(moved);
      // Marks this input dimension as placed, so that it moves once and the check after the loops
      // can find any that was not.
      RangeRemovePadding(&range);
      break;
    }
    // Uses the extent with its new padding: z {v3 p1} makes the next stride 4, not 3, as in the
    // input's strides.
    output_stride *= RangeSize(out.range(g));
  }
  // Padding still left here had a stride that no output dimension shares.
  KORVEX_CHECK(!HasPadding(work));
  CheckSameCounts(input, out);
  return out;
}

}  // namespace korvex::model
