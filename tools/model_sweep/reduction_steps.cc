// MEAN, SUM, REDUCE_MAX and REDUCE_MIN over constant axes: the spatial
// axes as classifier heads reduce them, the channels, the batch, all, or
// any set, written negative now and then and once repeated; the reduced
// axes kept as 1 or dropped. MEAN and SUM requantize; REDUCE_MAX and
// REDUCE_MIN keep the input's quantization.

#include <utility>

#include "absl/strings/str_cat.h"
#include "tools/model_sweep/random_steps.h"

namespace korvex::model_sweep {
namespace {

// Marks the drawn axes in `reduced` first, then derives both the written axis list and the output
// shape from that mask, so negative or repeated spellings can't change the shape.
StepResult Reduce(ModelDraft& draft, const Value& input, BuiltinOperator op) {
  Random& random = draft.random();
  const int r = input.rank();
  std::vector<bool> reduced(static_cast<size_t>(r), false);
  const int kind = random.Int(1, 100);
  // For any other rank the first band falls through, so the innermost axis takes all of 1 to 55.
  // At rank 1 the outermost band falls through as well, and "every axis" takes 56 to 70.
  if (r == 4 && kind <= 40) {
    reduced[1] = reduced[2] = true;
    draft.Reach(op, "rows and columns");
  } else if (kind <= 55) {
    reduced.back() = true;
    draft.Reach(op, "innermost axis");
  } else if (kind <= 62 && r > 1) {
    reduced.front() = true;
    draft.Reach(op, "outermost axis");
  } else if (kind <= 70) {
    reduced.assign(reduced.size(), true);
    draft.Reach(op, "every axis");
  } else {
    for (size_t d = 0; d < reduced.size(); ++d) reduced[d] = random.Chance(50);
    // The even draws may pick no axis at all; this one makes sure of at least one, which
    // `axes.front()` below relies on.
    reduced[static_cast<size_t>(random.Int(0, r - 1))] = true;
    draft.Reach(op, "some axes");
  }
  std::vector<int32_t> axes;
  bool all = true;
  for (int d = 0; d < r; ++d) {
    if (!reduced[static_cast<size_t>(d)]) {
      all = false;
      continue;
    }
    const bool negative = random.Chance(25);
    if (negative) draft.Reach(op, "negative axis");
    // At rank 4, axis 3 is written as 3 or as -1, both meaning the same axis.
    axes.push_back(negative ? d - r : d);
  }
  if (random.Chance(3)) {
    // Only the written list grows; the shape still comes from the mask, which counts the axis
    // once. With two or more entries the list can no longer be written as a scalar.
    axes.push_back(axes.front());
    draft.Reach(op, "an axis repeated");
  }
  // A reduction of every axis keeps them, so that later steps read a
  // tensor of rank 1 or more.
  const bool keep_dims = all || random.Chance(50);
  draft.Reach(op, keep_dims ? "keep_dims" : "reduced axes dropped");
  std::vector<int32_t> shape;
  for (int d = 0; d < r; ++d) {
    if (!reduced[static_cast<size_t>(d)]) {
      shape.push_back(input.shape[static_cast<size_t>(d)]);
    } else if (keep_dims) {
      shape.push_back(1);
    }
  }
  // A scalar holds exactly one element, so this form is open only to a single axis; its tensor
  // then gets the empty shape.
  const bool scalar_axis = axes.size() == 1 && random.Chance(20);
  if (scalar_axis) draft.Reach(op, "axis as a scalar");
  const int axes_tensor = draft.Int32Constant(
      scalar_axis ? std::vector<int32_t>{}
                  : std::vector<int32_t>{static_cast<int32_t>(axes.size())},
      axes);
  const bool requantizes =
      op == BuiltinOperator::MEAN || op == BuiltinOperator::SUM;
  Value out = requantizes ? draft.Fresh(shape) : draft.Like(input, shape);
  BuiltinOptionsUnion options;
  tflite::schema::ReducerOptionsT reducer;
  reducer.keep_dims = keep_dims;
  options.Set(std::move(reducer));
  draft.Emit(op, {input.tensor, axes_tensor}, {out.tensor}, std::move(options),
             2,
             absl::StrCat("axes ", ShapeText(axes), " keep_dims ", keep_dims));
  return out;
}

}  // namespace

// Reduces exactly the axes set in `reduced`, written ascending and never negative, for callers
// that have already chosen them. `reduced` may have no more entries than the input has axes. An
// input of [2,8,8,3] with axes 1 and 2 set gives [2,1,1,3].
Value KeptMean(ModelDraft& draft, const Value& input,
               const std::vector<bool>& reduced) {
  std::vector<int32_t> axes, shape = input.shape;
  for (size_t d = 0; d < reduced.size(); ++d) {
    if (!reduced[d]) continue;
    axes.push_back(static_cast<int32_t>(d));
    shape[d] = 1;
  }
  const int axes_tensor =
      draft.Int32Constant({static_cast<int32_t>(axes.size())}, axes);
  Value out = draft.Fresh(shape);
  BuiltinOptionsUnion options;
  tflite::schema::ReducerOptionsT reducer;
  reducer.keep_dims = true;
  options.Set(std::move(reducer));
  draft.Emit(BuiltinOperator::MEAN, {input.tensor, axes_tensor}, {out.tensor},
             std::move(options), 2,
             absl::StrCat("axes ", ShapeText(axes), " keep_dims 1"));
  return out;
}

StepResult Mean(ModelDraft& draft, const Value& input) {
  return Reduce(draft, input, BuiltinOperator::MEAN);
}

StepResult OtherReduction(ModelDraft& draft, const Value& input) {
  static const std::vector<BuiltinOperator> kOps = {
      BuiltinOperator::SUM, BuiltinOperator::REDUCE_MAX,
      BuiltinOperator::REDUCE_MIN};
  return Reduce(draft, input, draft.random().Pick(kOps));
}

}  // namespace korvex::model_sweep
