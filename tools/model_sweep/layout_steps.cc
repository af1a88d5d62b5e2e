// RESHAPE, SQUEEZE, EXPAND_DIMS, PAD, TRANSPOSE and TILE: they move or
// repeat elements and keep the input's quantization. Extents stay at most
// 65535, as the compiler's tensors hold.

#include <algorithm>
#include <numeric>
#include <utility>

#include "absl/strings/str_cat.h"
#include "tools/model_sweep/random_steps.h"

namespace korvex::model_sweep {
namespace {

// Reshape tests against this twice: when it draws a rank 1 target and on the finished shape.
constexpr int64_t kMaxExtent = 65535;

// A divisor of `n` of at most `bound`, drawn evenly among them.
int32_t RandomDivisor(Random& random, int64_t n, int64_t bound) {
  // For n and bound of at least 1 the list starts with 1, so there is a divisor to pick. With n =
  // 12 and bound 5 it holds 1, 2, 3 and 4.
  std::vector<int32_t> divisors;
  for (int64_t d = 1; d <= bound && d <= n; ++d) {
    if (n % d == 0) divisors.push_back(static_cast<int32_t>(d));
  }
  return random.Pick(divisors);
}

// Common tail of the steps here: makes the output with the input's scale and zero point, then
// emits the operator. Callers pass only the extra inputs, such as a permutation or paddings, and
// the returned value is not kept in the draft.
Value SameQuantized(ModelDraft& draft, BuiltinOperator op, const Value& input,
                    std::vector<int32_t> shape, std::vector<int32_t> inputs,
                    BuiltinOptionsUnion options, int version,
                    const std::string& attributes = "") {
  Value out = draft.Like(input, std::move(shape));
  // The operators take the data tensor as input 0, so it goes in front of whatever the caller
  // listed.
  inputs.insert(inputs.begin(), input.tensor);
  draft.Emit(op, std::move(inputs), {out.tensor}, std::move(options), version,
             attributes);
  return out;
}

}  // namespace

// Splits the element count over the target axes: each axis but the last takes a divisor of what is
// left, and the last takes the remainder, so the product always equals the input's count. {1, 8,
// 8, 16} holds 1024 elements; a rank 3 draw of 1 and then 32 leaves 32, giving {1, 32, 32}.
StepResult Reshape(ModelDraft& draft, const Value& input) {
  Random& random = draft.random();
  const BuiltinOperator op = BuiltinOperator::RESHAPE;
  const int64_t count = Elements(input.shape);
  const int r = input.rank();
  int target = r < 4 && random.Chance(60) ? 4 : random.Int(1, 4);
  // A rank 1 result is one extent equal to the whole count, which can't fit here; two axes may.
  if (target == 1 && count > kMaxExtent) target = 2;
  std::vector<int32_t> shape;
  int64_t rest = count;
  if (target >= 2) {
    int32_t first;
    if (r >= 2 && random.Chance(70)) {
      // An input extent is a factor of the count, so the division below leaves no remainder.
      first = input.shape[0];
    } else {
      first = random.Chance(70) ? 1 : RandomDivisor(random, rest, 16);
    }
    shape.push_back(first);
    rest /= first;
    // Draws the middle axes only; a target of rank 2 skips the loop.
    for (int i = 1; i + 1 < target; ++i) {
      const int32_t d =
          RandomDivisor(random, rest, random.Chance(80) ? 64 : 512);
      shape.push_back(d);
      rest /= d;
    }
  }
  shape.push_back(static_cast<int32_t>(rest));
  // The remainder can still be too large: 100000 elements split as 1 and the rest leave 100000.
  // This returns before any form or tensor is added.
  if (*std::max_element(shape.begin(), shape.end()) > kMaxExtent) {
    return std::nullopt;
  }
  draft.Reach(op, absl::StrCat("rank ", r, " to ", target));
  if (shape == input.shape) draft.Reach(op, "same shape");
  // Two copies from here on: shape keeps the real extents for the output tensor, while written is
  // what the model stores and may hold a -1.
  std::vector<int32_t> written = shape;
  if (random.Chance(15)) {
    // At most one entry becomes -1, so it can be worked out from the element count and the other
    // extents.
    written[random.Index(written.size())] = -1;
    draft.Reach(op, "-1 in the shape");
  }
  // The converter writes the shape as an input and an option; either alone
  // is valid too.
  const int kind = random.Int(1, 100);
  std::vector<int32_t> inputs;
  BuiltinOptionsUnion options;
  // Draws up to 80 write both, 81 to 90 the input alone and 91 to 100 the option alone, so the
  // shape is stored at least once.
  if (kind <= 90) {
    inputs.push_back(
        draft.Int32Constant({static_cast<int32_t>(written.size())}, written));
  }
  if (kind <= 80 || kind > 90) {
    tflite::schema::ReshapeOptionsT reshape;
    reshape.new_shape = written;
    options.Set(std::move(reshape));
  }
  if (kind > 80) {
    draft.Reach(
        op, kind <= 90 ? "shape as an input only" : "shape as an option only");
  }
  return SameQuantized(draft, op, input, shape, std::move(inputs),
                       std::move(options), 1,
                       absl::StrCat("shape ", ShapeText(written)));
}

// Drops some or all axes of extent 1 but always leaves at least one axis. Inputs below rank 2 or
// without such an axis give nothing.
StepResult Squeeze(ModelDraft& draft, const Value& input) {
  const int r = input.rank();
  std::vector<int> ones;
  for (int d = 0; d < r; ++d) {
    if (input.shape[static_cast<size_t>(d)] == 1) ones.push_back(d);
  }
  if (ones.empty() || r < 2) return std::nullopt;
  Random& random = draft.random();
  const BuiltinOperator op = BuiltinOperator::SQUEEZE;
  std::vector<bool> squeezed(static_cast<size_t>(r), false);
  std::vector<int32_t> dims;
  const bool all_ones = static_cast<int>(ones.size()) == r;
  // An empty list means every axis of extent 1. On a shape of ones alone that would leave rank 0,
  // so such shapes always take the explicit list.
  if (!all_ones && random.Chance(25)) {
    for (int d : ones) squeezed[static_cast<size_t>(d)] = true;
    draft.Reach(op, "every axis of extent 1 (no list)");
  } else {
    std::vector<int> chosen;
    for (int d : ones) {
      if (random.Chance(60)) chosen.push_back(d);
    }
    if (chosen.empty()) chosen.push_back(ones[random.Index(ones.size())]);
    // Only a shape of ones with every axis chosen gets here. Since the rank is at least 2, the
    // list still holds an axis after the pop.
    if (static_cast<int>(chosen.size()) == r) chosen.pop_back();
    for (int d : chosen) {
      squeezed[static_cast<size_t>(d)] = true;
      const bool negative = random.Chance(30);
      if (negative) draft.Reach(op, "negative axis");
      if (d == 0) draft.Reach(op, "outermost axis");
      // A negative axis counts from the end: axis 1 of rank 4 is written as -3.
      dims.push_back(negative ? d - r : d);
    }
  }
  std::vector<int32_t> shape;
  for (int d = 0; d < r; ++d) {
    if (!squeezed[static_cast<size_t>(d)]) {
      shape.push_back(input.shape[static_cast<size_t>(d)]);
    }
  }
  BuiltinOptionsUnion options;
  tflite::schema::SqueezeOptionsT squeeze;
  squeeze.squeeze_dims = dims;
  options.Set(std::move(squeeze));
  return SameQuantized(draft, op, input, shape, {}, std::move(options), 1,
                       absl::StrCat("dims ", ShapeText(dims)));
}

StepResult ExpandDims(ModelDraft& draft, const Value& input) {
  const int r = input.rank();
  // One axis is added, so this keeps results within rank 4.
  if (r >= 4) return std::nullopt;
  Random& random = draft.random();
  const BuiltinOperator op = BuiltinOperator::EXPAND_DIMS;
  const int axis = random.Int(0, r);
  std::vector<int32_t> shape = input.shape;
  shape.insert(shape.begin() + axis, 1);
  const bool negative = random.Chance(25);
  // Negative axes count against the output's rank, one above the input's. For rank 3, axis 3
  // becomes -1 and axis 0 becomes -4.
  const int32_t written = negative ? axis - (r + 1) : axis;
  if (negative) draft.Reach(op, "negative axis");
  draft.Reach(op, axis == r   ? "innermost axis"
                  : axis == 0 ? "outermost axis"
                              : "inner axis");
  const bool scalar = random.Chance(50);
  const bool wide = random.Chance(5);
  if (wide) draft.Reach(op, "int64 axis");
  // The axis is stored as a scalar or as a one-element vector; both hold the single value.
  const int axis_tensor = draft.IndexConstant(
      scalar ? std::vector<int32_t>{} : std::vector<int32_t>{1}, {written},
      wide);
  BuiltinOptionsUnion options;
  options.Set(tflite::schema::ExpandDimsOptionsT());
  return SameQuantized(draft, op, input, shape, {axis_tensor},
                       std::move(options), 1, absl::StrCat("axis ", written));
}

StepResult Pad(ModelDraft& draft, const Value& input) {
  Random& random = draft.random();
  const BuiltinOperator op = BuiltinOperator::PAD;
  const int r = input.rank();
  // One pair per axis, laid out flat: the amount before axis d at 2d, the amount after it at 2d +
  // 1. Padding axis 1 of {1, 8, 8, 4} by 2 and 1 fills entries 2 and 3 and makes the extent 11.
  std::vector<int32_t> paddings(static_cast<size_t>(2 * r), 0);
  std::vector<int32_t> shape = input.shape;
  static const char* const kAxes[] = {"rows", "columns", "channels"};
  for (int d = 0; d < r; ++d) {
    // The only axis of a rank 1 tensor is not treated as outermost, so it is padded at the common
    // rate.
    const bool outer = d == 0 && r > 1;
    if (!random.Chance(outer ? 5 : 50)) continue;
    const size_t i = static_cast<size_t>(2 * d);
    paddings[i] = random.Int(0, 3);
    paddings[i + 1] = random.Int(0, 3);
    shape[static_cast<size_t>(d)] += paddings[i] + paddings[i + 1];
    // Both amounts may be drawn as 0, and then the axis does not count as padded.
    if (paddings[i] + paddings[i + 1] == 0) continue;
    if (outer) {
      draft.Reach(op, "outermost axis padded");
    } else if (r == 4) {
      // Axis 0 of a rank 4 tensor took the branch above, so d is 1 to 3 here and d - 1 stays
      // inside kAxes.
      draft.Reach(op, absl::StrCat(kAxes[d - 1], " padded"));
    } else {
      draft.Reach(op,
                  d == r - 1 ? "innermost axis padded" : "inner axis padded");
    }
  }
  if (Elements(shape) > kMaxElements) return std::nullopt;
  if (shape == input.shape) draft.Reach(op, "no padding at all");
  const bool wide = random.Chance(4);
  if (wide) draft.Reach(op, "int64 paddings");
  const int pads = draft.IndexConstant({r, 2}, paddings, wide);
  return SameQuantized(draft, op, input, shape, {pads}, {}, 2,
                       absl::StrCat("paddings ", ShapeText(paddings)));
}

StepResult Transpose(ModelDraft& draft, const Value& input) {
  const int r = input.rank();
  // Below rank 2 the identity is the only order, and the shuffle loop below would never end.
  if (r < 2) return std::nullopt;
  Random& random = draft.random();
  const BuiltinOperator op = BuiltinOperator::TRANSPOSE;
  std::vector<int32_t> perm(static_cast<size_t>(r));
  std::iota(perm.begin(), perm.end(), 0);
  // For rank 4, draws up to 20 move channels ahead of rows and columns, 21 to 35 swap rows and
  // columns, and the rest shuffle. For ranks 2 and 3, draws up to 5 keep the identity set above
  // and the rest shuffle.
  const int kind = random.Int(1, 100);
  if (r == 4 && kind <= 20) {
    perm = {0, 3, 1, 2};
  } else if (r == 4 && kind <= 35) {
    perm = {0, 2, 1, 3};
  } else if (kind > 5) {
    // Any other order; the identity only from the few draws above.
    while (std::is_sorted(perm.begin(), perm.end())) {
      // A Fisher-Yates shuffle from the back, repeated while the order comes out sorted.
      for (size_t i = perm.size() - 1; i > 0; --i) {
        std::swap(perm[i], perm[random.Index(i + 1)]);
      }
    }
  }
  std::vector<int32_t> shape;
  // Output axis i takes the extent of input axis perm[i]: {1, 8, 6, 3} under {0, 3, 1, 2} becomes
  // {1, 3, 8, 6}.
  for (int32_t p : perm) shape.push_back(input.shape[static_cast<size_t>(p)]);
  if (perm[0] != 0) draft.Reach(op, "moves the outermost axis");
  if (perm.back() != r - 1) draft.Reach(op, "moves the innermost axis");
  if (std::is_sorted(perm.begin(), perm.end())) {
    draft.Reach(op, "identity permutation");
  }
  const int perm_tensor = draft.Int32Constant({r}, perm);
  BuiltinOptionsUnion options;
  options.Set(tflite::schema::TransposeOptionsT());
  return SameQuantized(draft, op, input, shape, {perm_tensor},
                       std::move(options), 2,
                       absl::StrCat("perm ", ShapeText(perm)));
}

StepResult Tile(ModelDraft& draft, const Value& input) {
  Random& random = draft.random();
  const BuiltinOperator op = BuiltinOperator::TILE;
  const int r = input.rank();
  std::vector<int32_t> multiples(static_cast<size_t>(r), 1);
  for (int d = 0; d < r; ++d) {
    const bool outer = d == 0 && r > 1;
    if (random.Chance(outer ? 10 : 40)) {
      multiples[static_cast<size_t>(d)] = random.Int(2, 3);
    }
  }
  // Some axis repeated, but now and then.
  if (std::count(multiples.begin(), multiples.end(), 1) == r &&
      !random.Chance(5)) {
    // Above rank 1 the forced repeat avoids the outermost axis, which is also repeated less often
    // in the draws above.
    multiples[static_cast<size_t>(random.Int(r > 1 ? 1 : 0, r - 1))] = 2;
  }
  std::vector<int32_t> shape = input.shape;
  for (int d = 0; d < r; ++d)
    shape[static_cast<size_t>(d)] *= multiples[static_cast<size_t>(d)];
  // Repeats dropped from the outermost until the result fits.
  for (int d = 0; d < r && Elements(shape) > kMaxElements; ++d) {
    // {1, 64, 64, 16} with multiples {1, 3, 2, 1} has 393216 elements; resetting axis 1 leaves
    // 131072, which just fits. At worst every axis returns to the input's extent.
    multiples[static_cast<size_t>(d)] = 1;
    shape[static_cast<size_t>(d)] = input.shape[static_cast<size_t>(d)];
  }
  // Recorded after the reduction, so the forms describe the multiples that are written.
  if (r > 1 && multiples[0] > 1) draft.Reach(op, "outermost axis repeated");
  if (shape == input.shape) draft.Reach(op, "every multiple 1");
  const bool wide = random.Chance(5);
  if (wide) draft.Reach(op, "int64 multiples");
  const int multiples_tensor = draft.IndexConstant({r}, multiples, wide);
  // Version 3 is the converter's for int8.
  return SameQuantized(draft, op, input, shape, {multiples_tensor}, {}, 3,
                       absl::StrCat("multiples ", ShapeText(multiples)));
}

}  // namespace korvex::model_sweep
