/*
 * Assembles LSTM models in memory, each variant described by plain data members that a caller sets
 * before calling Build(). A call to Build() starts a new ModelBuilder, adds the tensors, places
 * their indices in the operator's input slots and returns the built model as a string. Build() is
 * const and keeps nothing between calls, so one object can be changed and built again. Both
 * structs share the free functions for quantization, raw int16 bytes, operator options and the
 * variable flag. The knobs are not checked against one another here.
 */
#ifndef KORVEX_FRONTEND_LSTM_TEST_MODELS_H_
#define KORVEX_FRONTEND_LSTM_TEST_MODELS_H_

// Small LSTM models that tests build in code: one node of TensorFlow Lite's
// basic kernel or of its full integer kernel, with knobs for the variants
// the support checks tell apart.

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "tflite/model_builder.h"
#include "tflite/node.h"

namespace korvex::frontend::lstm_test_models {

namespace schema = tflite::schema;
using schema::TensorType;
using tflite::Quantization;

inline Quantization PerTensor(float scale, int64_t zero_point = 0) {
  return Quantization::PerTensor(scale, zero_point);
}

// Copies the values in the host's byte order, two bytes each, so 16 values give 32 bytes.
inline std::vector<uint8_t> Int16Bytes(const std::vector<int16_t>& values) {
  std::vector<uint8_t> bytes(values.size() * 2);
  // An empty vector's data() may be null, which memcpy must not be given even for a size of zero.
  if (!values.empty()) std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

inline schema::BuiltinOptionsUnion LstmOptions(
    schema::LSTMKernelType kernel, float cell_clip = 0.0f,
    schema::ActivationFunctionType activation =
        schema::ActivationFunctionType::TANH) {
  schema::LSTMOptionsT options;
  options.kernel_type = kernel;
  options.cell_clip = cell_clip;
  options.fused_activation_function = activation;
  schema::BuiltinOptionsUnion u;
  u.Set(std::move(options));
  return u;
}

// Takes the index the builder returned for the tensor, which must already be in the subgraph.
inline void MarkVariable(tflite::ModelBuilder& b, int tensor) {
  b.subgraph().tensors[tensor]->is_variable = true;
}

// x [1, 8] and h_prev [1, 16] uint8, weights [64, 24] (16 cells), c_prev
// [1, 16] int16; outputs h ("out") and c ("state"). Weight row r holds the
// byte r (rows tell gates apart), bias element r the value r.
struct BasicLstm {
  int version = 2;
  schema::LSTMKernelType kernel = schema::LSTMKernelType::BASIC;
  // The default is four gates of 16 cells. The bias takes its length from this too, so weights and
  // bias stay in step when it changes.
  int weight_rows = 64;
  bool extra_input = false;
  bool constant_bias = true;
  // Takes precedence over variable_states for c_prev alone; h_prev still follows variable_states.
  bool constant_state = false;
  bool variable_states = true;
  // Changes c_prev only; the "state" output stays INT16.
  TensorType state_type = TensorType::INT16;
  // Applies to h_prev only. Any other value makes its quantization differ from that of "out",
  // which keeps 1/128.
  float h_prev_scale = 1.0f / 128;
  float cell_clip = 0.0f;

  std::string Build() const {
    tflite::ModelBuilder b;
    // Byte 0 stands for (0 - 128) / 128 = -1 and byte 255 for 127 / 128, just under 1.
    const Quantization activation = PerTensor(1.0f / 128, 128);
    // An int16 at this scale spans -16 to just under 16.
    const Quantization state = PerTensor(1.0f / 2048);
    const int x = b.AddInput(TensorType::UINT8, {1, 8}, "x", activation);
    // States not kept in variables come from the caller.
    auto state_tensor = [&](TensorType type, const std::string& name,
                            Quantization q) {
      return variable_states ? b.AddTensor(type, {1, 16}, name, std::move(q))
                             : b.AddInput(type, {1, 16}, name, std::move(q));
    };
    const int h_prev =
        state_tensor(TensorType::UINT8, "h_prev", PerTensor(h_prev_scale, 128));
    std::vector<uint8_t> weight_bytes;
    for (int r = 0; r < weight_rows; ++r) {
      // The 24 columns are 8 for x followed by 16 for h_prev. The cast keeps the low byte, so rows
      // are distinct only up to 256 of them.
      weight_bytes.insert(weight_bytes.end(), 24, static_cast<uint8_t>(r));
    }
    const int weights =
        b.AddConstant(TensorType::UINT8, {weight_rows, 24}, weight_bytes,
                      "weights", PerTensor(0.01f, 128));
    std::vector<int32_t> bias_values(static_cast<size_t>(weight_rows));
    for (int r = 0; r < weight_rows; ++r) bias_values[r] = r;
    // The bias scale is the input scale times the weight scale, 1/128 * 0.01, in both branches.
    const int bias =
        constant_bias ? b.AddInt32Constant({weight_rows}, bias_values, "bias",
                                           PerTensor(1.0f / 128 * 0.01f))
                      : b.AddInput(TensorType::INT32, {weight_rows}, "bias",
                                   PerTensor(1.0f / 128 * 0.01f));
    const int c_prev =
        constant_state ? b.AddConstant(state_type, {1, 16},
                                       Int16Bytes(std::vector<int16_t>(16, 3)),
                                       "c_prev", state)
                       : state_tensor(state_type, "c_prev", state);
    if (variable_states) {
      MarkVariable(b, h_prev);
      // A constant c_prev has its own data, so it is left out of the variables.
      if (!constant_state) MarkVariable(b, c_prev);
    }
    const int h = b.AddTensor(TensorType::UINT8, {1, 16}, "out", activation);
    const int c = b.AddTensor(TensorType::INT16, {1, 16}, "state", state);
    std::vector<int32_t> inputs = {x, h_prev, weights, bias, c_prev};
    // Repeating x gives a sixth input with a valid tensor index, so only the input count differs.
    if (extra_input) inputs.push_back(x);
    b.AddOperator(schema::BuiltinOperator::LSTM, inputs, {h, c},
                  LstmOptions(kernel, cell_clip), version);
    b.AddOutput(h);
    b.AddOutput(c);
    return b.Build();
  }
};

// x [1, 8] int8, 16 cells, a projection to 8 outputs, int8 output state
// and int16 cell state in variables. Gate biases hold 1024 and the
// layer-norm coefficients 0.5. The LSTM writes "out"; with `consumer`, a
// TANH inside the partition reads it and writes the model output.
struct FullLstm {
  int version = 1;
  schema::LSTMKernelType kernel = schema::LSTMKernelType::FULL;
  bool layer_norm = false;
  bool some_layer_norms = false;  // only the forget gate's coefficients
  int input_count = 24;
  bool peephole = false;
  bool input_gate = true;
  bool projection_bias = true;
  std::vector<int32_t> input_shape = {1, 8};
  TensorType input_type = TensorType::INT8;
  TensorType output_state_type = TensorType::INT8;
  bool constant_projection = true;
  TensorType projection_type = TensorType::INT8;
  bool variable_output_state = true;
  bool variable_cell_state = true;
  // Swaps the order in which the two state tensors are created; the operator still finds h_prev in
  // slot 18 and c_prev in slot 19.
  bool cell_state_listed_first = false;
  float cell_clip = 0.0f;
  schema::ActivationFunctionType fused_activation =
      schema::ActivationFunctionType::TANH;
  int16_t coefficient = 512;  // times 2^-10
  bool consumer = false;

  std::string Build() const {
    constexpr int kInput = 8, kCells = 16, kOutputs = 8;
    // One dimension means a batch of 1, {2, 8} gives 2, and {5, 2, 8} also gives 2, from its
    // middle dimension. The shape needs at least one dimension.
    const int batch = input_shape.size() == 1   ? 1
                      : input_shape.size() == 2 ? input_shape[0]
                                                : input_shape[1];
    tflite::ModelBuilder b;
    const Quantization activation = PerTensor(1.0f / 128);
    const int x = b.AddInput(input_type, input_shape, "x", activation);
    // Every element is the int8 value 2, which at scale 0.01 is 0.02.
    auto matrix = [&](int rows, int columns, const std::string& name) {
      return b.AddConstant(
          TensorType::INT8, {rows, columns},
          std::vector<uint8_t>(static_cast<size_t>(rows) * columns, 2), name,
          PerTensor(0.01f));
    };
    // Each element stands for 1024 * 0.01 / 128 = 0.08.
    auto vector = [&](int n, const std::string& name) {
      return b.AddInt32Constant({n}, std::vector<int32_t>(n, 1024), name,
                                PerTensor(1.0f / 128 * 0.01f));
    };
    // A state not kept in a variable comes from the caller.
    auto state = [&](bool variable, TensorType type, int size,
                     const std::string& name, Quantization q) {
      if (!variable) return b.AddInput(type, {batch, size}, name, q);
      const int t = b.AddTensor(type, {batch, size}, name, q);
      MarkVariable(b, t);
      return t;
    };
    auto states = [&] {
      return state(variable_output_state, output_state_type, kOutputs, "h_prev",
                   activation);
    };
    auto cells = [&] {
      return state(variable_cell_state, TensorType::INT16, kCells, "c_prev",
                   PerTensor(1.0f / 2048));
    };
    int h_prev, c_prev;
    if (cell_state_listed_first) {
      c_prev = cells();
      h_prev = states();
    } else {
      h_prev = states();
      c_prev = cells();
    }
    const char* gates[4] = {"input", "forget", "cell", "output"};
    // Slots start out absent, so a knob that is off just leaves its slot alone.
    std::vector<int32_t> inputs(24, tflite::kOptionalTensor);
    inputs[0] = x;
    for (int g = 0; g < 4; ++g) {
      // Without the input gate, slots 1, 5 and 12 stay absent.
      if (g == 0 && !input_gate) continue;
      // The gate order in the array fixes the slots: forget, g = 1, takes 2, 6 and 13 here and 21
      // for its layer norm.
      inputs[1 + g] = matrix(kCells, kInput, std::string("w_i") + gates[g]);
      inputs[5 + g] = matrix(kCells, kOutputs, std::string("w_r") + gates[g]);
      inputs[12 + g] = vector(kCells, std::string("b_") + gates[g]);
    }
    if (peephole) inputs[10] = vector(kCells, "peephole");
    inputs[16] = constant_projection
                     ? b.AddConstant(projection_type, {kOutputs, kCells},
                                     std::vector<uint8_t>(kOutputs * kCells, 2),
                                     "projection", PerTensor(0.01f))
                     : b.AddInput(projection_type, {kOutputs, kCells},
                                  "projection", PerTensor(0.01f));
    if (projection_bias) inputs[17] = vector(kOutputs, "projection_bias");
    inputs[18] = h_prev;
    inputs[19] = c_prev;
    for (int g = 0; g < 4; ++g) {
      // With layer_norm all of slots 20 to 23 are filled, whatever some_layer_norms says; with
      // only the latter, just slot 21 is.
      if (!layer_norm && !(some_layer_norms && g == 1)) continue;
      inputs[20 + g] =
          b.AddConstant(TensorType::INT16, {kCells},
                        Int16Bytes(std::vector<int16_t>(kCells, coefficient)),
                        std::string("ln_") + gates[g], PerTensor(1.0f / 1024));
    }
    // Resizing must come after the slots are written, since the writes above index up to 23. A
    // count of 20 cuts off the layer-norm slots; one above 24 pads with absent inputs.
    inputs.resize(static_cast<size_t>(input_count), tflite::kOptionalTensor);
    std::vector<int32_t> intermediates;
    for (int g = 0; g < 4; ++g) {
      intermediates.push_back(b.AddTensor(TensorType::INT16, {1},
                                          std::string("gate_") + gates[g],
                                          PerTensor(1.0f / 4096)));
    }
    // The hidden tensor goes fifth, after the four gates in gate order.
    intermediates.push_back(
        b.AddTensor(TensorType::INT8, {1}, "hidden", activation));
    const int h =
        b.AddTensor(TensorType::INT8, {batch, kOutputs}, "out", activation);
    const int op = b.AddOperator(
        schema::BuiltinOperator::LSTM, inputs, {h},
        LstmOptions(kernel, cell_clip, fused_activation), version);
    // The intermediates are a separate list on the operator, not among its inputs, and are set
    // through the index AddOperator returned.
    b.subgraph().operators[op]->intermediates = intermediates;
    // With the consumer, "out" is no model output, only the tensor between the two operators.
    if (consumer) {
      const int y =
          b.AddTensor(TensorType::INT8, {batch, kOutputs}, "y", activation);
      b.AddOperator(schema::BuiltinOperator::TANH, {h}, {y});
      b.AddOutput(y);
    } else {
      b.AddOutput(h);
    }
    return b.Build();
  }
};

}  // namespace korvex::frontend::lstm_test_models

#endif  // KORVEX_FRONTEND_LSTM_TEST_MODELS_H_
