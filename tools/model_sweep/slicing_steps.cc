// CONCATENATION, SLICE, STRIDED_SLICE, SPLIT and PACK: cuts and joins
// along axes. The int8 kernels copy, so the parts share the input's
// quantization; concatenations of differing quantization come with the
// wider set only (TensorFlow Lite's int8 kernel asks for one quantization,
// the compiler takes them all the same).

#include <algorithm>
#include <cmath>
#include <utility>

#include "absl/strings/str_cat.h"
#include "tools/model_sweep/random_steps.h"

namespace korvex::model_sweep {
namespace {

// `value` in `like`'s quantization unless `keep` holds.
Value Matched(ModelDraft& draft, const Value& value, const Value& like,
              bool keep) {
  // Requantized may emit a QUANTIZE operator, so this has to run before the joining operator is
  // emitted.
  return keep ? value : Requantized(draft, value, like);
}

// An axis index written from the end now and then.
int32_t Written(ModelDraft& draft, BuiltinOperator op, int axis, int rank) {
  if (!draft.random().Chance(25)) return axis;
  draft.Reach(op, "negative axis");
  // Axis 3 of rank 4 becomes -1. `rank` must be that of the tensor the operator counts its axes
  // in, which for PACK is the output.
  return axis - rank;
}

}  // namespace

// Collects up to three further parts beside the input and grows `shape` along the axis as each is
// accepted. Parts agree with the input on every other axis. The output value is made last, once
// the joined extent is known.
StepResult Concatenation(ModelDraft& draft, const Value& input) {
  Random& random = draft.random();
  const BuiltinOperator op = BuiltinOperator::CONCATENATION;
  const int r = input.rank();
  // The outermost axis seldom, as models join along the inner ones.
  int axis = r - 1;
  if (!random.Chance(60)) {
    // Four draws in ten land here; most of them take any axis but the outermost, which may be the
    // innermost again. Rank 1 has only axis 0.
    axis = r > 1 && random.Chance(85) ? random.Int(1, r - 1) : 0;
  }
  // Drawn once for the whole operator: either every part is brought to the input's quantization or
  // each may bring its own, and the output's quantization follows the same choice.
  const bool mixed = draft.more_operators() && random.Chance(40);
  const int extra = random.Int(1, 3);
  std::vector<int32_t> inputs = {input.tensor};
  std::vector<Value> parts = {input};
  std::vector<int32_t> shape = input.shape;
  const size_t a = static_cast<size_t>(axis);
  // Tests the element count the output would have with the part added, against the running `shape`
  // captured by reference. The division is exact, as `shape[a]` is a factor: [1,8,8,3] joined with
  // 5 channels gives 192 / 3 * 8 = 512.
  auto fits = [&](const std::vector<int32_t>& part) {
    return Elements(shape) / shape[a] * (shape[a] + part[a]) <= kMaxElements;
  };
  for (int i = 0; i < extra; ++i) {
    const int kind = random.Int(1, 100);
    std::vector<int32_t> part_shape = input.shape;
    // A join along the outermost axis grows by at most 2 per part, other joins by up to 16.
    part_shape[a] = random.Int(1, axis == 0 && r > 1 ? 2 : 16);
    // Stays empty when the drawn kind finds nothing or would not fit; a constant is then tried in
    // its place. Kinds 66 to 88 go straight to the constant.
    std::optional<Value> part;
    if (kind <= 20 && fits(input.shape)) {
      part = input;
      draft.Reach(op, "one value twice");
    } else if (kind <= 50) {
      part = draft.PickValue(input, [&](const Value& v) {
        // The rank must be compared first, as the loop below indexes `v.shape` up to the input's
        // rank.
        if (v.rank() != r) return false;
        for (int d = 0; d < r; ++d) {
          if (d != axis && v.shape[static_cast<size_t>(d)] !=
                               input.shape[static_cast<size_t>(d)]) {
            return false;
          }
        }
        return fits(v.shape);
      });
      if (part) {
        draft.Reach(op, "join of computed values");
        draft.Reach("graph", "join");
        part = Matched(draft, *part, input, mixed);
      }
    } else if (kind <= 65) {
      // The channel count can change only when channels are the joined axis; 0 stands for a branch
      // of the input's own shape.
      const int channels = r == 4 && axis == 3 ? random.Int(1, 16) : 0;
      std::vector<int32_t> branch_shape = input.shape;
      if (channels > 0) branch_shape[3] = channels;
      // Asked before the branch is built, because building it already emits an operator into the
      // draft.
      if (fits(branch_shape)) {
        draft.Reach(op, "branch of its input");
        draft.Reach("graph", "fan-out");
        // A pointwise convolution needs four axes, so other ranks branch through a QUANTIZE, whose
        // result always holds a value and can be dereferenced.
        const Value branch =
            r == 4 ? PointwiseBranch(draft, input,
                                     channels > 0 ? channels : input.shape[3])
                   : *Requantize(draft, input);
        part = Matched(draft, branch, input, mixed);
      }
    } else if (kind > 88 && fits(part_shape)) {
      draft.Reach(op, "a model input");
      draft.Reach("graph", "several inputs");
      float scale = input.scale;
      int64_t zero_point = input.zero_point;
      if (mixed) {
        scale = draft.Scale();
        zero_point = draft.ZeroPoint();
      }
      part = draft.Input(TensorType::INT8, part_shape, scale, zero_point);
    }
    if (!part && fits(part_shape)) {
      // A constant; the compiler takes one of zeros (its zero point) as a
      // padding of the other part.
      if (random.Chance(extra == 1 ? 40 : 15)) {
        draft.Reach(op, "constant of zeros (its zero point)");
        // The stored byte equals the zero point, so each element stands for the real value 0
        // whatever the scale.
        part = draft.FilledConstant(part_shape, input.scale, input.zero_point,
                                    static_cast<int8_t>(input.zero_point));
      } else {
        draft.Reach(op, "constant part");
        float scale = input.scale;
        int64_t zero_point = input.zero_point;
        if (mixed) {
          scale = draft.Scale();
          zero_point = draft.ZeroPoint();
        }
        part = draft.Constant(part_shape, scale, zero_point);
      }
    }
    // Not even the constant fitted: the part is left out and `shape` stays as it was.
    if (!part) continue;
    inputs.push_back(part->tensor);
    parts.push_back(*part);
    shape[a] += part->shape[a];
  }
  // With every part left out, the input is joined with itself, so the operator still has two
  // inputs. `parts` needs no second entry, as it serves only the quantization check below.
  if (inputs.size() < 2) {
    inputs.push_back(input.tensor);
    shape[a] *= 2;
  }
  // Unless mixed, each part carries the input's scale and zero point by now, so the output can
  // share them.
  Value out = mixed ? draft.Fresh(shape) : draft.Like(input, shape);
  for (const Value& part : parts) {
    if (!part.SameQuantization(out)) {
      draft.Reach(op, "inputs of differing quantization");
      break;
    }
  }
  draft.Reach(op, absl::StrCat(inputs.size(), " inputs"));
  // Tested first, so the one axis of a rank 1 input counts as innermost and not as outermost.
  if (axis == r - 1) {
    draft.Reach(op, "innermost axis");
  } else if (axis == 0 && r > 1) {
    draft.Reach(op, "outermost axis");
  } else {
    draft.Reach(op, "inner axis");
  }
  BuiltinOptionsUnion options;
  tflite::schema::ConcatenationOptionsT concat;
  concat.axis = Written(draft, op, axis, r);
  // Taken before the options are moved away on the next line.
  const std::string text = absl::StrCat("axis ", concat.axis);
  options.Set(std::move(concat));
  draft.Emit(op, inputs, {out.tensor}, std::move(options), 2, text);
  return out;
}

// `size` is what the operator is given and `shape` what it yields; they differ only where a size
// is written as -1.
StepResult Slice(ModelDraft& draft, const Value& input) {
  Random& random = draft.random();
  const BuiltinOperator op = BuiltinOperator::SLICE;
  const int r = input.rank();
  std::vector<int32_t> begin(static_cast<size_t>(r), 0);
  std::vector<int32_t> size = input.shape;
  std::vector<int32_t> shape = input.shape;
  bool cut = false;
  // Some axis cut, but now and then.
  const int forced = random.Chance(95) ? random.Int(r > 1 ? 1 : 0, r - 1) : -1;
  for (int d = 0; d < r; ++d) {
    const size_t i = static_cast<size_t>(d);
    const int extent = input.shape[i];
    const bool outer = d == 0 && r > 1;
    if (extent >= 2 && (d == forced || random.Chance(outer ? 10 : 50))) {
      cut = true;
      if (outer) draft.Reach(op, "outermost axis cut");
      // The start leaves at least one element, so no extent becomes 0: with extent 8 and begin 5
      // the size is 1 to 3.
      begin[i] = random.Int(0, extent - 1);
      shape[i] = random.Int(1, extent - begin[i]);
      size[i] = shape[i];
    }
    // A size of -1 means up to the end of the axis, so it may replace the number only where the
    // cut reaches that end, such as begin 5 and size 3 of extent 8.
    if (shape[i] == extent - begin[i] && random.Chance(15)) {
      size[i] = -1;
      draft.Reach(op, "size -1");
    }
  }
  if (!cut) draft.Reach(op, "nothing cut");
  const int b = draft.Int32Constant({r}, begin);
  const int s = draft.Int32Constant({r}, size);
  Value out = draft.Like(input, shape);
  draft.Emit(
      op, {input.tensor, b, s}, {out.tensor}, {}, 2,
      absl::StrCat("begin ", ShapeText(begin), " size ", ShapeText(size)));
  return out;
}

// Builds one slice entry per input axis. For each, `start` and `stop` hold the real bounds that
// give the output extent, while the written begin and end are one of several spellings of those
// bounds.
StepResult StridedSlice(ModelDraft& draft, const Value& input) {
  Random& random = draft.random();
  const BuiltinOperator op = BuiltinOperator::STRIDED_SLICE;
  const int r = input.rank();
  // Ellipsis and new-axis masks, which the compiler refuses, come with the
  // wider set. A slice of one entry per input axis: an ellipsis then covers
  // one axis; a new axis pushes the last input axis out of the slice, which
  // keeps it whole.
  int ellipsis_at = -1, new_axis_at = -1;
  if (draft.more_operators() && random.Chance(5)) {
    ellipsis_at = random.Int(0, r - 1);
    draft.Reach(op, "ellipsis_mask");
  } else if (draft.more_operators() && r <= 3 && random.Chance(5)) {
    new_axis_at = random.Int(0, r - 1);
    draft.Reach(op, "new_axis_mask");
  }
  std::vector<int32_t> begin, end, strides, shape;
  tflite::schema::StridedSliceOptionsT masks;
  // Counts the input axes consumed, while `i` counts slice entries and mask bits. After a new
  // axis, `axis` runs one behind `i`.
  int axis = 0;
  int shrunk = 0;
  for (int i = 0; i < r; ++i) {
    const int32_t bit = 1 << i;
    // This entry consumes no input axis and puts an extent of 1 in the output; its begin, end and
    // stride only keep the three lists at r entries.
    if (i == new_axis_at) {
      masks.new_axis_mask |= bit;
      begin.push_back(0);
      end.push_back(0);
      strides.push_back(1);
      shape.push_back(1);
      continue;
    }
    const int e = input.shape[static_cast<size_t>(axis++)];
    if (i == ellipsis_at) {
      masks.ellipsis_mask |= bit;
      begin.push_back(0);
      end.push_back(0);
      strides.push_back(1);
      shape.push_back(e);
      continue;
    }
    // The count leaves at least one axis undropped, so the output never becomes a scalar.
    if (new_axis_at < 0 && shrunk + 1 < r && random.Chance(10)) {
      // One element, its axis dropped; the end is not read.
      ++shrunk;
      masks.shrink_axis_mask |= bit;
      const int index = random.Int(0, e - 1);
      // Either spelling names the same element: index 5 of extent 8 may be written as -3.
      begin.push_back(random.Chance(30) ? index - e : index);
      end.push_back(begin.back() + 1);
      strides.push_back(1);
      draft.Reach(op, "shrink_axis_mask");
      continue;
    }
    const int kind = random.Int(1, 100);
    // Eight in ten step by 1, one in ten by 2 or 3, and one in ten runs backwards by 1 or 2. The
    // stride is never 0.
    const int stride = kind <= 80   ? 1
                       : kind <= 90 ? random.Int(2, 3)
                                    : -random.Int(1, 2);
    const bool begin_masked = random.Chance(15);
    const bool end_masked = random.Chance(15);
    if (begin_masked) masks.begin_mask |= bit;
    if (end_masked) masks.end_mask |= bit;
    int start, stop;
    int32_t written_begin, written_end;
    if (stride > 0) {
      start = begin_masked || random.Chance(50) ? 0 : random.Int(0, e - 1);
      // `stop` is exclusive and at least `start + 1`, so at least one element is taken.
      stop = end_masked || random.Chance(50) ? e : random.Int(start + 1, e);
      written_begin = start > 0 && random.Chance(25) ? start - e : start;
      written_end = stop;
      // Only for a stop below the extent: `e - e` would be 0, which names the first element and
      // would make the slice empty.
      if (stop < e && random.Chance(25)) written_end = stop - e;
      if (stop == e && random.Chance(15)) {
        // An end past the axis is clamped to the extent, so the real stop remains `e`.
        written_end = e + random.Int(1, 4);
        draft.Reach(op, "end beyond the axis");
      }
    } else {
      start = begin_masked ? e - 1 : random.Int(0, e - 1);
      // Running backwards, `stop` lies below `start`, and -1 means that element 0 is still taken;
      // a start at 0 allows nothing else. For extent 4 that stop is written as -5, since a written
      // -1 would name element 3.
      stop = end_masked || start == 0 ? -1 : random.Int(-1, start - 1);
      written_begin = random.Chance(25) ? start - e : start;
      // -1 would count from the end: the end before the first element is
      // written below -e.
      written_end = stop == -1 ? -e - 1 : (random.Chance(25) ? stop - e : stop);
      draft.Reach(op, "negative stride");
    }
    // A masked bound is ignored by the operator, so any number may stand there. `start` was
    // already set to the end of the axis where the stride begins, and the shape depends on that
    // alone.
    if (begin_masked) {
      draft.Reach(op, "begin_mask");
      written_begin = random.Int(-e, e);
    }
    if (end_masked) {
      draft.Reach(op, "end_mask");
      written_end = random.Int(-e, e);
    }
    if (written_begin < 0 || written_end < 0) draft.Reach(op, "negative index");
    if (stride > 1) draft.Reach(op, "stride above 1");
    // `axis` has already moved on, so 1 means that this entry read input axis 0.
    if (axis == 1 && r > 1 && (start != 0 || stop != e || stride != 1)) {
      draft.Reach(op, "outermost axis cut");
    }
    begin.push_back(written_begin);
    end.push_back(written_end);
    strides.push_back(stride);
    const int span = stride > 0 ? stop - start : start - stop;
    const int step = stride > 0 ? stride : -stride;
    // Rounds up, as a last partial step still takes an element. Start 1, stop 8, stride 3 has span
    // 7 and gives 3 elements (1, 4, 7); start 6, stop -1, stride -2 has span 7 and gives 4 (6, 4,
    // 2, 0).
    shape.push_back((span + step - 1) / step);
  }
  // Runs only after a new axis, when one input axis has no entry left. [4,6] with the new axis
  // first gives 1, the cut of the 4, and then the whole 6.
  for (; axis < r; ++axis)
    shape.push_back(input.shape[static_cast<size_t>(axis)]);
  const int b = draft.Int32Constant({r}, begin);
  const int e = draft.Int32Constant({r}, end);
  const int s = draft.Int32Constant({r}, strides);
  Value out = draft.Like(input, shape);
  BuiltinOptionsUnion options;
  // Reads the masks, so it must come before they are moved into the options.
  const std::string text =
      absl::StrCat("begin ", ShapeText(begin), " end ", ShapeText(end),
                   " strides ", ShapeText(strides), " masks ", masks.begin_mask,
                   ",", masks.end_mask, ",", masks.shrink_axis_mask, ",",
                   masks.ellipsis_mask, ",", masks.new_axis_mask);
  options.Set(std::move(masks));
  draft.Emit(op, {input.tensor, b, e, s}, {out.tensor}, std::move(options), 2,
             text);
  return out;
}

// Gives up before anything is emitted when no axis can be divided evenly, so a refused step leaves
// no operator behind.
StepResult Split(ModelDraft& draft, const Value& input) {
  Random& random = draft.random();
  const BuiltinOperator op = BuiltinOperator::SPLIT;
  const int r = input.rank();
  // Axes that some count of 2 to 4 parts divides; the outermost now and
  // then.
  std::vector<int> axes;
  for (int d = 0; d < r; ++d) {
    const int extent = input.shape[static_cast<size_t>(d)];
    if (d == 0 && r > 1 && !random.Chance(10)) continue;
    // A multiple of 4 is even, so testing 2 and 3 covers all three counts.
    if (extent % 2 == 0 || extent % 3 == 0) axes.push_back(d);
  }
  if (axes.empty()) return std::nullopt;
  const int axis = random.Pick(axes);
  const int extent = input.shape[static_cast<size_t>(axis)];
  std::vector<int> counts;
  for (int n = 2; n <= 4; ++n) {
    // Never ends up empty, because the axis passed the test above, and Pick needs at least one
    // item. Extent 12 allows 2, 3 and 4; extent 9 only 3.
    if (extent % n == 0) counts.push_back(n);
  }
  const int parts = random.Chance(5) ? 1 : random.Pick(counts);
  draft.Reach(op, absl::StrCat(parts, parts == 1 ? " part" : " parts"));
  if (axis == 0 && r > 1) draft.Reach(op, "outermost axis");
  const int32_t written = Written(draft, op, axis, r);
  const bool scalar = random.Chance(50);
  const int axis_tensor = draft.Int32Constant(
      scalar ? std::vector<int32_t>{} : std::vector<int32_t>{1}, {written});
  std::vector<int32_t> shape = input.shape;
  shape[static_cast<size_t>(axis)] /= parts;
  std::vector<Value> outs;
  std::vector<int32_t> outputs;
  for (int i = 0; i < parts; ++i) {
    // Each part needs a tensor of its own, though all share one shape and the input's
    // quantization.
    outs.push_back(draft.Like(input, shape));
    outputs.push_back(outs.back().tensor);
  }
  BuiltinOptionsUnion options;
  tflite::schema::SplitOptionsT split;
  split.num_splits = parts;
  options.Set(std::move(split));
  // SPLIT takes the axis tensor first and the data second, unlike the other cuts here.
  draft.Emit(op, {axis_tensor, input.tensor}, outputs, std::move(options), 2,
             absl::StrCat("axis ", written, " parts ", parts));
  // Later steps read on from one part; the others stay for joins, or
  // become model outputs.
  const size_t main = random.Index(outs.size());
  for (size_t i = 0; i < outs.size(); ++i) {
    if (i != main) draft.Keep(outs[i]);
  }
  return outs[main];
}

// Stacks 2 to 4 values of one shape along a new axis. Ranks above 3 are refused, so the output has
// at most four axes.
StepResult Pack(ModelDraft& draft, const Value& input) {
  const int r = input.rank();
  if (r > 3) return std::nullopt;
  Random& random = draft.random();
  const BuiltinOperator op = BuiltinOperator::PACK;
  const int count = random.Int(2, 4);
  if (Elements(input.shape) * count > kMaxElements) return std::nullopt;
  std::vector<int32_t> inputs = {input.tensor};
  for (int i = 1; i < count; ++i) {
    const int kind = random.Int(1, 100);
    std::optional<Value> value;
    // Kinds up to 30 match no branch and leave `value` empty, which repeats the input below.
    if (kind > 30 && kind <= 60) {
      value = draft.PickValue(
          input, [&](const Value& v) { return v.shape == input.shape; });
      if (value) {
        draft.Reach(op, "join of computed values");
        draft.Reach("graph", "join");
        value = Requantized(draft, *value, input);
      }
    } else if (kind > 60 && kind <= 80) {
      draft.Reach(op, "constant part");
      value = draft.Constant(input.shape, input.scale, input.zero_point);
    } else if (kind > 80) {
      draft.Reach(op, "a model input");
      draft.Reach("graph", "several inputs");
      value = draft.Input(TensorType::INT8, input.shape, input.scale,
                          input.zero_point);
    }
    // Also reached when no computed value of this shape was found. The input always fits, so
    // exactly `count` parts are gathered.
    if (!value) {
      draft.Reach(op, "one value twice");
      value = input;
    }
    inputs.push_back(value->tensor);
  }
  // The new axis may also follow the last one, hence `r` itself is allowed: two of [8,3] packed at
  // axis 2 give [8,3,2].
  const int axis = random.Int(0, r);
  std::vector<int32_t> shape = input.shape;
  shape.insert(shape.begin() + axis, count);
  draft.Reach(op, axis == r   ? "innermost axis"
                  : axis == 0 ? "outermost axis"
                              : "inner axis");
  BuiltinOptionsUnion options;
  tflite::schema::PackOptionsT pack;
  pack.values_count = count;
  // The axis counts in the output, which has one axis more than the input, so axis 2 for an input
  // of rank 2 may be written as -1.
  pack.axis = Written(draft, op, axis, r + 1);
  const std::string text = absl::StrCat("axis ", pack.axis, " count ", count);
  options.Set(std::move(pack));
  Value out = draft.Like(input, shape);
  draft.Emit(op, inputs, {out.tensor}, std::move(options), 2, text);
  return out;
}

}  // namespace korvex::model_sweep
