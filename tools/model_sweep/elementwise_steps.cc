// ADD, MUL, SUB, MAXIMUM, MINIMUM, SQUARED_DIFFERENCE, GREATER with SELECT,
// and PRELU: joins of the input with a second operand that broadcasts
// against it.

#include <algorithm>
#include <cmath>
#include <utility>

#include "absl/strings/str_cat.h"
#include "tools/model_sweep/arithmetic_options.h"
#include "tools/model_sweep/random_steps.h"

namespace korvex::model_sweep {
namespace {

// The second operand of an element-wise join with `input`. Its shape
// broadcasts with the input's to `*shape` (which holds the input's on the
// way in): a value computed elsewhere in the graph, the input itself, a
// branch computed from it, another model input or a constant. With
// `quantization`, the operand has that value's quantization; with
// `exact_shape`, the input's shape.
Value Operand(ModelDraft& draft, const Value& input, BuiltinOperator op,
              std::vector<int32_t>* shape, const Value* quantization = nullptr,
              bool exact_shape = false) {
  Random& random = draft.random();
  const int kind = random.Int(1, 100);
  auto matched = [&](const Value& value) {
    return quantization == nullptr ? value
                                   : Requantized(draft, value, *quantization);
  };
  auto new_quantized = [&](std::vector<int32_t> operand_shape,
                           bool constant) -> Value {
    float scale;
    int64_t zero_point;
    if (quantization != nullptr) {
      scale = quantization->scale;
      zero_point = quantization->zero_point;
    } else {
      scale = draft.Scale();
      zero_point = draft.ZeroPoint();
    }
    if (!constant) {
      draft.Reach("graph", "several inputs");
      return draft.Input(TensorType::INT8, std::move(operand_shape), scale,
                         zero_point);
    }
    if (random.Chance(15)) {
      draft.Reach(op, "constant of one value");
      return draft.FilledConstant(std::move(operand_shape), scale, zero_point,
                                  static_cast<int8_t>(random.Next()));
    }
    return draft.Constant(std::move(operand_shape), scale, zero_point);
  };
  if (kind <= 25) {
    if (auto partner = draft.PickValue(
            input, [&](const Value& v) { return v.shape == input.shape; })) {
      draft.Reach(op, "join of two computed values");
      draft.Reach("graph", "join");
      return matched(*partner);
    }
  } else if (kind <= 33 && !exact_shape) {
    if (auto partner = draft.PickValue(input, [&](const Value& v) {
          const auto b = Broadcast(v.shape, input.shape);
          return b && *b == input.shape && v.shape != input.shape;
        })) {
      draft.Reach(op, "broadcast of a computed value");
      draft.Reach("graph", "join");
      return matched(*partner);
    }
    // The mean over some axes of the input, kept as 1: as attention and
    // normalization blocks scale by it.
    std::vector<bool> reduced(static_cast<size_t>(input.rank()));
    for (size_t d = 0; d < reduced.size(); ++d) reduced[d] = random.Chance(50);
    reduced[random.Index(reduced.size())] = true;
    if (input.rank() > 1 &&
        std::find(reduced.begin(), reduced.end(), false) == reduced.end()) {
      reduced[random.Index(reduced.size())] = false;
    }
    draft.Reach(op, "broadcast of a mean of its input");
    draft.Reach("graph", "fan-out");
    return matched(KeptMean(draft, input, reduced));
  } else if (kind <= 36 && !exact_shape) {
    if (auto partner = draft.PickValue(input, [&](const Value& v) {
          const auto b = Broadcast(v.shape, input.shape);
          return b && *b != input.shape && *b != v.shape &&
                 Elements(*b) <= kMaxElements;
        })) {
      draft.Reach(op, "broadcast both ways");
      draft.Reach("graph", "join");
      *shape = *Broadcast(partner->shape, input.shape);
      return matched(*partner);
    }
    // A constant or model input across the input's axes of extent 1, of
    // extent 1 on some of the others.
    std::vector<int32_t> other = input.shape;
    bool grows = false, shrinks = false;
    for (size_t d = 0; d < other.size(); ++d) {
      if (other[d] == 1) {
        other[d] = random.Int(2, 4);
        grows = true;
      } else if (random.Chance(50) || !shrinks) {
        other[d] = 1;
        shrinks = true;
      }
    }
    const auto both = Broadcast(other, input.shape);
    if (grows && shrinks && Elements(*both) <= kMaxElements) {
      draft.Reach(op, "broadcast both ways");
      *shape = *both;
      return new_quantized(std::move(other), /*constant=*/random.Chance(60));
    }
  } else if (kind <= 44) {
    draft.Reach(op, "one value on both sides");
    return input;
  } else if (kind <= 56) {
    draft.Reach(op, "branch of its input");
    draft.Reach("graph", "fan-out");
    if (input.rank() == 4 && quantization == nullptr) {
      return PointwiseBranch(draft, input, input.shape[3]);
    }
    return matched(*Requantize(draft, input));
  } else if (kind <= 63) {
    draft.Reach(op, "second model input");
    return new_quantized(input.shape, /*constant=*/false);
  }
  // A constant: whole, per channel, one element, or with some extents 1.
  std::vector<int32_t> operand_shape = input.shape;
  const int form = exact_shape ? 0 : random.Int(0, 5);
  static const char* const kForms[] = {
      "constant of its shape",       "constant per channel",
      "constant of one element [1]", "constant of rank 0",
      "constant [1,...,1,channels]", "constant with some extents 1"};
  if (form == 1) {
    operand_shape = {input.shape.back()};
  } else if (form == 2) {
    operand_shape = {1};
  } else if (form == 3) {
    operand_shape = {};
  } else if (form == 4) {
    for (size_t i = 0; i + 1 < operand_shape.size(); ++i) operand_shape[i] = 1;
  } else if (form == 5) {
    for (int32_t& d : operand_shape) {
      if (random.Chance(50)) d = 1;
    }
  }
  draft.Reach(op, kForms[form]);
  return new_quantized(std::move(operand_shape), /*constant=*/true);
}

void ReachScales(ModelDraft& draft, BuiltinOperator op, const Value& a,
                 const Value& b) {
  if (!a.SameQuantization(b))
    draft.Reach(op, "inputs of differing quantization");
}

// Both orders are valid; the converter puts a constant second, users'
// graphs put it either way.
std::vector<int32_t> Ordered(ModelDraft& draft, BuiltinOperator op,
                             const Value& input, const Value& other) {
  if (!draft.random().Chance(30)) return {input.tensor, other.tensor};
  draft.Reach(op, other.constant ? "constant first" : "operands swapped");
  return {other.tensor, input.tensor};
}

}  // namespace

StepResult AddOrMul(ModelDraft& draft, const Value& input) {
  Random& random = draft.random();
  const bool add = random.Chance(60);
  const BuiltinOperator op = add ? BuiltinOperator::ADD : BuiltinOperator::MUL;
  std::vector<int32_t> shape = input.shape;
  const Value other = Operand(draft, input, op, &shape);
  const std::vector<int32_t> inputs = Ordered(draft, op, input, other);
  const ActivationFunctionType activation = draft.FusedActivation();
  // The int8 ADD rescales its output by less than one: a scale no finer
  // than 2^-17 of the larger input scale keeps it so.
  const float min_scale =
      add ? std::max(input.scale, other.scale) * std::exp2(-17.0f) : 0.0f;
  Value out = draft.ActivationOutput(shape, activation, min_scale);
  BuiltinOptionsUnion options = AddOrMulOptions(add, activation);
  int version = 2;
  if (!add && input.scale * other.scale / out.scale >= 1.0f) {
    version = 3;
    draft.Reach(op, "rescale of 1 or more (version 3)");
  }
  ReachScales(draft, op, input, other);
  if (activation != ActivationFunctionType::NONE) {
    draft.Reach(op, absl::StrCat("fused ",
                                 tflite::schema::EnumNameActivationFunctionType(
                                     activation)));
  }
  draft.Emit(op, inputs, {out.tensor}, std::move(options), version,
             absl::StrCat("other ", ShapeText(other.shape), " act ",
                          static_cast<int>(activation)));
  return out;
}

StepResult SubMaxMin(ModelDraft& draft, const Value& input) {
  static const std::vector<BuiltinOperator> kOps = {
      BuiltinOperator::SUB, BuiltinOperator::MAXIMUM, BuiltinOperator::MINIMUM,
      BuiltinOperator::SQUARED_DIFFERENCE};
  Random& random = draft.random();
  const BuiltinOperator op = random.Pick(kOps);
  std::vector<int32_t> shape = input.shape;
  BuiltinOptionsUnion options;
  if (op == BuiltinOperator::MAXIMUM || op == BuiltinOperator::MINIMUM) {
    // The int8 kernels ask for one quantization throughout.
    const Value other = Operand(draft, input, op, &shape, &input);
    const std::vector<int32_t> inputs = Ordered(draft, op, input, other);
    Value out = draft.Like(input, shape);
    draft.Emit(op, inputs, {out.tensor}, {}, 2,
               absl::StrCat("other ", ShapeText(other.shape)));
    return out;
  }
  const Value other = Operand(draft, input, op, &shape);
  const std::vector<int32_t> inputs = Ordered(draft, op, input, other);
  ReachScales(draft, op, input, other);
  const float larger = std::max(input.scale, other.scale);
  if (op == BuiltinOperator::SUB) {
    const ActivationFunctionType activation = draft.FusedActivation();
    Value out =
        draft.ActivationOutput(shape, activation, larger * std::exp2(-17.0f));
    tflite::schema::SubOptionsT sub;
    sub.fused_activation_function = activation;
    options.Set(std::move(sub));
    draft.Emit(op, inputs, {out.tensor}, std::move(options), 2,
               absl::StrCat("other ", ShapeText(other.shape), " act ",
                            static_cast<int>(activation)));
    return out;
  }
  // A squared difference spans up to the square of the inputs' range.
  const float scale = std::max(
      larger * larger * 256 * random.Float(0.125f, 1.0f), std::exp2(-30.0f));
  Value out = draft.NewValue(shape, scale,
                             random.Chance(80) ? -128 : draft.ZeroPoint());
  draft.Emit(op, inputs, {out.tensor}, {}, 2,
             absl::StrCat("other ", ShapeText(other.shape)));
  return out;
}

StepResult Compare(ModelDraft& draft, const Value& input) {
  Random& random = draft.random();
  std::vector<int32_t> shape = input.shape;
  const Value other = Operand(draft, input, BuiltinOperator::GREATER, &shape,
                              nullptr, /*exact_shape=*/true);
  ReachScales(draft, BuiltinOperator::GREATER, input, other);
  Value condition;
  condition.shape = input.shape;
  condition.type = TensorType::BOOL;
  condition.tensor = draft.builder().AddTensor(
      TensorType::BOOL, input.shape, absl::StrCat("greater_", input.tensor));
  draft.Emit(BuiltinOperator::GREATER, {input.tensor, other.tensor},
             {condition.tensor}, {}, 2,
             absl::StrCat("other ", ShapeText(other.shape)));
  if (random.Chance(40)) {
    // The comparison is a model output of its own.
    draft.Reach(BuiltinOperator::GREATER, "a boolean model output");
    draft.Keep(condition);
    return input;
  }
  // SELECT's int8 kernel copies: both sides and the output share the
  // quantization, and its condition the shape.
  std::vector<int32_t> same = input.shape;
  const Value otherwise = Operand(draft, input, BuiltinOperator::SELECT, &same,
                                  &input, /*exact_shape=*/true);
  Value out = draft.Like(input, input.shape);
  draft.Emit(BuiltinOperator::SELECT,
             {condition.tensor, input.tensor, otherwise.tensor}, {out.tensor},
             {}, 2);
  return out;
}

StepResult Prelu(ModelDraft& draft, const Value& input) {
  Random& random = draft.random();
  const BuiltinOperator op = BuiltinOperator::PRELU;
  const int r = input.rank();
  const int channels = input.shape.back();
  // Keras shares the alpha over the rows and columns ([1,1,C]); it may
  // also hold one value, one per channel or one per element.
  std::vector<int32_t> alpha_shape;
  const int kind = random.Int(1, 100);
  if (kind <= 30 || r == 1) {
    alpha_shape = {channels};
    draft.Reach(op, "alpha per channel [C]");
  } else if (kind <= 65) {
    alpha_shape.assign(static_cast<size_t>(r - 1), 1);
    alpha_shape.back() = channels;
    draft.Reach(op, "alpha shared over all but the channels");
  } else if (kind <= 80) {
    alpha_shape.assign(input.shape.begin() + 1, input.shape.end());
    draft.Reach(op, "alpha per element");
  } else if (kind <= 90) {
    alpha_shape = {1};
    draft.Reach(op, "alpha of one value");
  } else {
    alpha_shape.assign(static_cast<size_t>(r), 1);
    alpha_shape.back() = channels;
    draft.Reach(op, "alpha of the input's rank");
  }
  if (input.zero_point == -128) draft.Reach(op, "input zero point -128");
  const float alpha_scale = random.Scale();
  const Value alpha =
      draft.Constant(alpha_shape, alpha_scale, draft.ZeroPoint());
  Value out = draft.Fresh(input.shape);
  draft.Emit(op, {input.tensor, alpha.tensor}, {out.tensor}, {}, 1,
             absl::StrCat("alpha ", ShapeText(alpha_shape)));
  return out;
}

}  // namespace korvex::model_sweep
