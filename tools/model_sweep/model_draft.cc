/*
 * Builds a random quantized model piece by piece and keeps a readable record of it. Tensors are
 * added to the builder first and come back as a Value or an index; Emit then joins them with an
 * operator, adds its line to the description and its forms to a set. All draws share one seeded
 * generator, so the order of calls is part of the result: adding or moving a draw changes what
 * later ones give. Finish comes last, and once, because it moves the description out.
 */
#include "tools/model_sweep/model_draft.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "absl/strings/str_cat.h"

namespace korvex::model_sweep {

// Walks both shapes from the innermost axis, counting a missing outer axis as 1. {8, 1, 4} with
// {5, 1} gives {8, 5, 4}.
std::optional<std::vector<int32_t>> Broadcast(const std::vector<int32_t>& a,
                                              const std::vector<int32_t>& b) {
  const size_t rank = std::max(a.size(), b.size());
  std::vector<int32_t> result(rank);
  for (size_t k = 0; k < rank; ++k) {
    const int32_t ea = k < a.size() ? a[a.size() - 1 - k] : 1;
    const int32_t eb = k < b.size() ? b[b.size() - 1 - k] : 1;
    if (ea != eb && ea != 1 && eb != 1) return std::nullopt;
    // Takes the extent that isn't 1 rather than the larger one, so 0 against 1 gives 0.
    result[rank - 1 - k] = ea == 1 ? eb : ea;
  }
  return result;
}

int WindowExtent(int input, int window, int stride, int dilation,
                 Padding padding) {
  // SAME divides by the stride rounding up and ignores window and dilation: 10 at stride 3 gives
  // 4.
  if (padding == Padding::SAME) return (input + stride - 1) / stride;
  // The span from the first to the last element read: a window of 3 dilated by 2 covers 5. On an
  // input of 10 at stride 2 it has 5 / 2 + 1 = 3 positions.
  const int effective = (window - 1) * dilation + 1;
  // Must come before the division, which truncates toward zero: an input of 4 under a span of 5 at
  // stride 2 would otherwise count one position.
  if (effective > input) return 0;
  return (input - effective) / stride + 1;
}

// Of 100 draws about 4 give 2^-16 to 2^-12, 4 give 1 to 16, and the others use the generator's
// usual spread.
float ModelDraft::Scale() {
  const int kind = random_.Int(1, 100);
  if (kind <= 4) {
    Reach("graph", "scale below 2^-12");
    return std::exp2(random_.Float(-16.0f, -12.0f));
  }
  if (kind <= 8) {
    Reach("graph", "scale above 1");
    return std::exp2(random_.Float(0.0f, 4.0f));
  }
  return random_.Scale();
}

int64_t ModelDraft::ZeroPoint() {
  const int kind = random_.Int(1, 100);
  if (kind <= 12) {
    Reach("graph", "zero point -128");
    return -128;
  }
  if (kind <= 20) {
    Reach("graph", "zero point 127");
    return 127;
  }
  if (kind <= 30) return 0;
  // Covers the whole int8 range, so the special values above can turn up here as well.
  return random_.Int(-128, 127);
}

ActivationFunctionType ModelDraft::FusedActivation() {
  const int kind = random_.Int(1, 100);
  if (kind <= 40) return ActivationFunctionType::NONE;
  if (kind <= 65) return ActivationFunctionType::RELU;
  if (kind <= 85) return ActivationFunctionType::RELU6;
  return ActivationFunctionType::RELU_N1_TO_1;
}

std::string ModelDraft::Name(absl::string_view stem) {
  // One counter serves all stems, so no two tensors named here share a number, whatever their
  // prefix.
  return absl::StrCat(stem, "_", names_++);
}

// Registers the tensor but does not keep it for later steps; that takes a call to Keep.
Value ModelDraft::NewValue(std::vector<int32_t> shape, float scale,
                           int64_t zero_point) {
  Value value;
  value.shape = std::move(shape);
  value.scale = scale;
  value.zero_point = zero_point;
  // Reads value.shape because the parameter has been moved from by now.
  value.tensor =
      builder_.AddTensor(TensorType::INT8, value.shape, Name("t"),
                         tflite::Quantization::PerTensor(scale, zero_point));
  return value;
}

Value ModelDraft::Fresh(std::vector<int32_t> shape) {
  // Drawn in its own statement because C++ does not fix the order in which arguments are
  // evaluated. Two draws inside one call could swap between compilers and change the model for a
  // seed.
  const float scale = Scale();
  return NewValue(std::move(shape), scale, ZeroPoint());
}

Value ModelDraft::Like(const Value& like, std::vector<int32_t> shape) {
  return NewValue(std::move(shape), like.scale, like.zero_point);
}

Value ModelDraft::ActivationOutput(std::vector<int32_t> shape,
                                   ActivationFunctionType activation,
                                   float min_scale) {
  float scale;
  int64_t zero_point;
  switch (activation) {
    case ActivationFunctionType::RELU:
      scale = Scale();
      // Code -128 stands for real 0, so no code is spent on negative values.
      zero_point = -128;
      break;
    case ActivationFunctionType::RELU6:
      // At factor 1 the 255 steps above -128 reach exactly 6; at 0.5 they end at 3, so the output
      // saturates early.
      scale = 6.0f / 255 * random_.Float(0.5f, 1);
      zero_point = -128;
      break;
    case ActivationFunctionType::RELU_N1_TO_1:
      // Codes -128 to 127 then span about -1.004 to 0.996.
      scale = 2.0f / 255;
      zero_point = 0;
      break;
    default:
      scale = Scale();
      zero_point = ZeroPoint();
  }
  // Raising the scale to the minimum leaves the zero point alone, so a bounded activation may then
  // span more than its bounds.
  return NewValue(std::move(shape), std::max(scale, min_scale), zero_point);
}

Value ModelDraft::Input(TensorType type, std::vector<int32_t> shape,
                        float scale, int64_t zero_point) {
  Value input;
  input.shape = std::move(shape);
  input.scale = scale;
  input.zero_point = zero_point;
  input.type = type;
  // Float inputs carry no quantization in the model, though the returned Value still holds the
  // scale and zero point passed in.
  input.tensor = builder_.AddInput(
      type, input.shape, Name("input"),
      type == TensorType::FLOAT32
          ? tflite::Quantization::None()
          : tflite::Quantization::PerTensor(scale, zero_point));
  Note(absl::StrCat("input ", tflite::schema::EnumNameTensorType(type), " ",
                    ShapeText(input.shape),
                    type == TensorType::FLOAT32
                        ? ""
                        : absl::StrCat(" (", scale, ", ", zero_point, ")")));
  return input;
}

Value ModelDraft::Int8Constant(std::vector<int32_t> shape, float scale,
                               int64_t zero_point,
                               const std::vector<uint8_t>& bytes) {
  Value value;
  value.shape = std::move(shape);
  value.scale = scale;
  value.zero_point = zero_point;
  value.constant = true;
  value.tensor =
      builder_.AddConstant(TensorType::INT8, value.shape, bytes, Name("c"),
                           tflite::Quantization::PerTensor(scale, zero_point));
  return value;
}

Value ModelDraft::Constant(std::vector<int32_t> shape, float scale,
                           int64_t zero_point) {
  // The shape is measured here, before the return below moves it away.
  std::vector<uint8_t> bytes(static_cast<size_t>(Elements(shape)));
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random_.Next());
  return Int8Constant(std::move(shape), scale, zero_point, bytes);
}

Value ModelDraft::FilledConstant(std::vector<int32_t> shape, float scale,
                                 int64_t zero_point, int8_t fill) {
  // The cast keeps the bit pattern: a fill of -1 is stored as byte 255.
  const std::vector<uint8_t> bytes(static_cast<size_t>(Elements(shape)),
                                   static_cast<uint8_t>(fill));
  return Int8Constant(std::move(shape), scale, zero_point, bytes);
}

int ModelDraft::Int32Constant(std::vector<int32_t> shape,
                              const std::vector<int32_t>& values) {
  return builder_.AddInt32Constant(std::move(shape), values, Name("i"));
}

int ModelDraft::IndexConstant(std::vector<int32_t> shape,
                              const std::vector<int32_t>& values, bool wide) {
  if (!wide) return Int32Constant(std::move(shape), values);
  std::vector<uint8_t> bytes(values.size() * sizeof(int64_t));
  for (size_t i = 0; i < values.size(); ++i) {
    // Widened before the copy, so a negative axis such as -1 keeps its sign across all eight
    // bytes.
    const int64_t value = values[i];
    std::memcpy(bytes.data() + i * sizeof(int64_t), &value, sizeof(value));
  }
  return builder_.AddConstant(TensorType::INT64, std::move(shape), bytes,
                              Name("i"));
}

// Draws the filter scales, then the filter bytes, then the bias values. Without a bias it returns
// before the last of these, so later draws differ too.
ModelDraft::Weights ModelDraft::AddWeights(const std::vector<int32_t>& shape,
                                           int dimension, float input_scale,
                                           bool per_channel, bool with_bias) {
  const int channels = shape[static_cast<size_t>(dimension)];
  std::vector<float> scales;
  const int scale_count = per_channel ? channels : 1;
  for (int i = 0; i < scale_count; ++i) scales.push_back(random_.Scale());
  std::vector<uint8_t> bytes(static_cast<size_t>(Elements(shape)));
  for (uint8_t& byte : bytes) byte = static_cast<uint8_t>(random_.Next());
  Weights weights;
  // Per-tensor weights use the same per-axis form with a single scale, and then the axis is
  // written as 0.
  weights.filter =
      builder_.AddConstant(TensorType::INT8, shape, bytes, Name("w"),
                           tflite::Quantization::PerAxis(
                               scales, std::vector<int64_t>(scales.size(), 0),
                               per_channel ? dimension : 0));
  if (!with_bias) return weights;
  std::vector<int32_t> bias(static_cast<size_t>(channels));
  for (int32_t& b : bias) b = random_.Int(-5000, 5000);
  std::vector<float> bias_scales;
  // The bias is added to sums of input times filter, so it needs the product of their scales: 0.5
  // and 0.02 give 0.01. Per-tensor weights get one bias scale for all the channels' values.
  for (float scale : scales) bias_scales.push_back(input_scale * scale);
  weights.bias = builder_.AddInt32Constant(
      {channels}, bias, Name("b"),
      tflite::Quantization::PerAxis(
          bias_scales, std::vector<int64_t>(bias_scales.size(), 0), 0));
  return weights;
}

void ModelDraft::Emit(BuiltinOperator op, std::vector<int32_t> inputs,
                      std::vector<int32_t> outputs, BuiltinOptionsUnion options,
                      int version, const std::string& attributes) {
  // The first output must already be in the builder, and the list must not be empty.
  const auto& result =
      *builder_.subgraph().tensors[static_cast<size_t>(outputs.front())];
  std::string quantization;
  // Only a single scale is printed; a result without quantization, or with one scale per channel,
  // gets no such text.
  if (result.quantization != nullptr &&
      result.quantization->scale.size() == 1) {
    quantization = absl::StrCat(" (", result.quantization->scale[0], ", ",
                                result.quantization->zero_point[0], ")");
  }
  const std::string name = tflite::schema::EnumNameBuiltinOperator(op);
  Note(absl::StrCat(name, " v", version, " -> ", result.name, " ",
                    ShapeText(result.shape), quantization,
                    attributes.empty() ? "" : " ", attributes));
  forms_.insert(name);
  // What the operator reads at run time first: its rank and batch.
  for (int32_t index : inputs) {
    // A negative index marks an optional input that was left out, such as a missing bias.
    if (index < 0) continue;
    const auto& tensor =
        *builder_.subgraph().tensors[static_cast<size_t>(index)];
    // Buffer 0 holds no data, so the tensor is computed or fed at run time. Constants are passed
    // over: with a constant first operand, the second one's rank is recorded.
    if (tensor.buffer != 0) continue;
    Reach(name, absl::StrCat("input rank ", tensor.shape.size()));
    if (tensor.shape.size() >= 2 && tensor.shape[0] > 1) {
      Reach(name, "batch above 1");
    }
    break;
  }
  // Comes last because it moves the inputs that the loop above reads.
  builder_.AddOperator(op, std::move(inputs), std::move(outputs),
                       std::move(options), version);
}

void ModelDraft::Reach(absl::string_view op, absl::string_view form) {
  // A set, so a form reached many times is listed once.
  forms_.insert(absl::StrCat(op, ": ", form));
}

void ModelDraft::Reach(BuiltinOperator op, absl::string_view form) {
  Reach(tflite::schema::EnumNameBuiltinOperator(op), form);
}

RandomModel ModelDraft::Finish(const std::vector<int>& outputs) {
  // Outputs are registered before Build so that the serialized bytes include them.
  for (int output : outputs) builder_.AddOutput(output);
  RandomModel model;
  model.bytes = builder_.Build();
  model.description = std::move(description_);
  model.operator_count = static_cast<int>(builder_.subgraph().operators.size());
  // The set is ordered, so the forms come out sorted whatever order they were reached in.
  model.forms.assign(forms_.begin(), forms_.end());
  return model;
}

}  // namespace korvex::model_sweep
