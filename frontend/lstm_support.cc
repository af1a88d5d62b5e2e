/*
 * Decides whether an LSTM node can be converted and, when it cannot, which support code names the
 * reason. CheckLstmSupport picks the checker by operator version, and that checker runs its tests
 * in a fixed order and returns the code of the first one that fails, so moving a test changes what
 * a node with two problems reports. Early tests also establish the non-null pointers and ranks
 * that later ones rely on. Limits of the direct translation come last and apply only in
 * direct_mode(); for the full kernel they sit in CheckFullLstmTranslatable, which takes the sizes
 * its caller has measured.
 */
#include "frontend/lstm_support.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "frontend/op_support.h"
#include "frontend/op_support_code.h"
#include "frontend/support_rules.h"
#include "support/check.h"
#include "tflite/schema_generated.h"

namespace korvex::frontend {
namespace {

namespace code = support_code;
namespace schema = tflite::schema;
using tflite::Node;
using tflite::Tensor;

bool IsVariable(const ConverterState& state, int tensor) {
  const std::vector<int>& variables = state.variable_tensors();
  return std::find(variables.begin(), variables.end(), tensor) !=
         variables.end();
}

// The decompositions always use logistic and tanh gates without clipping;
// a node asking for anything else would get other values.
bool HasOptionsTheCellIgnores(const schema::LSTMOptions& options) {
  return options.fused_activation_function() !=
             schema::ActivationFunctionType::TANH ||
         options.cell_clip() != 0.0f || options.proj_clip() != 0.0f;
}

bool IsMatrix(const Tensor* tensor, int32_t rows, int32_t columns) {
  return tensor != nullptr && tensor->rank() == 2 && tensor->dims[0] == rows &&
         tensor->dims[1] == columns;
}

// `count` values along the last axis, every other extent 1.
bool IsVectorOf(const Tensor* tensor, int32_t count) {
  // A tensor without axes has no last extent to read. For a count of 16, shapes {16} and {1, 16}
  // pass while {16, 1} does not.
  if (tensor == nullptr || tensor->rank() == 0) return false;
  for (int i = 0; i + 1 < tensor->rank(); ++i) {
    if (tensor->dims[i] != 1) return false;
  }
  return tensor->dims.back() == count;
}

bool SameQuantization(const Tensor& a, const Tensor& b) {
  return a.quantization.scale == b.quantization.scale &&
         a.quantization.zero_point == b.quantization.zero_point;
}

// What the basic cell needs of a node's shapes: gate rows in four equal
// parts, the concatenation of input and previous output as deep as the
// weights, states of one cell per gate row part, a bias per weight row, and
// input and previous output in one quantization (the layer model
// concatenates only equally quantized data).
bool BasicCellFits(const Tensor& x, const Tensor& h_prev, const Tensor& weights,
                   const Tensor& bias, const Tensor& c_prev) {
  if (weights.rank() != 2 || weights.dims[0] <= 0 || weights.dims[0] % 4 != 0) {
    return false;
  }
  // 64 weight rows give 16 cells; with an input 8 deep the weights then need 8 + 16 = 24 columns.
  const int32_t cells = weights.dims[0] / 4;
  for (const Tensor* t : {&x, &h_prev, &c_prev}) {
    if (t->rank() == 0) return false;
    for (int k : {1, 2}) {
      if (ExtentFromInnermost(*t, k) != ExtentFromInnermost(x, k)) {
        return false;
      }
    }
  }
  // The sum of the depths is formed in 64 bits, so two large extents cannot wrap around to the
  // weights' column count.
  return h_prev.dims.back() == cells && c_prev.dims.back() == cells &&
         int64_t{x.dims.back()} + h_prev.dims.back() == weights.dims[1] &&
         IsVectorOf(&bias, weights.dims[0]) && SameQuantization(x, h_prev);
}

// The sizes of a full-kernel node.
struct FullLstmSizes {
  int32_t n_input = 0;
  int32_t n_batch = 0;
  int32_t n_cell = 0;
  int32_t n_output = 0;
};

// The variants of the full kernel that the direct translation decomposes:
// one step of one batch, with input gate, projection with bias, and either
// no layer normalisation or all four coefficient vectors; weights, biases,
// intermediates and coefficients of the sizes and types it reads.
int32_t CheckFullLstmTranslatable(const ConverterState& state, const Node& node,
                                  const FullLstmSizes& sizes) {
  namespace in = lstm_input;
  auto input = [&](int i) { return state.input(node, i); };
  if (HasOptionsTheCellIgnores(
          node.BuiltinOptionsOrDefault<schema::LSTMOptions>())) {
    return code::kOnlyBasicLstm;
  }
  // Absent inputs are sorted out here because IsMatrix and IsVectorOf below would report them as
  // kMalformed, although outside direct mode a node without them can pass.
  if (input(in::kInputToInputWeights) == nullptr ||
      input(in::kProjectionWeights) == nullptr ||
      input(in::kProjectionBias) == nullptr) {
    return code::kOnlyBasicLstm;
  }
  const Tensor& x = *input(in::kInput);
  // A rank 2 input has no step axis and counts as one step; otherwise axis 0 holds the steps, so
  // {2, 1, 8} is two steps.
  const int32_t steps = x.rank() == 2 ? 1 : x.dims[0];
  if (steps != 1 || sizes.n_batch != 1) return code::kOnlyBasicLstm;
  int norms = 0;
  for (int i = in::kInputLayerNorm; i <= in::kOutputLayerNorm; ++i) {
    if (input(i) != nullptr) ++norms;
  }
  if (norms != 0 && norms != 4) return code::kOnlyBasicLstm;

  // The loop stops short of the input-to-output weights because CheckFullLstmSupport has already
  // matched that matrix when it took n_cell from its rows; the recurrent loop below leaves out its
  // last matrix for the same reason.
  for (int i = in::kInputToInputWeights; i < in::kInputToOutputWeights; ++i) {
    if (!IsMatrix(input(i), sizes.n_cell, sizes.n_input)) {
      return code::kMalformed;
    }
  }
  for (int i = in::kRecurrentToInputWeights; i < in::kRecurrentToOutputWeights;
       ++i) {
    if (!IsMatrix(input(i), sizes.n_cell, sizes.n_output)) {
      return code::kMalformed;
    }
  }
  if (!IsMatrix(input(in::kProjectionWeights), sizes.n_output, sizes.n_cell)) {
    return code::kMalformed;
  }
  for (int i = in::kInputGateBias; i <= in::kOutputGateBias; ++i) {
    if (!IsVectorOf(input(i), sizes.n_cell)) return code::kMalformed;
  }
  if (!IsVectorOf(input(in::kProjectionBias), sizes.n_output)) {
    return code::kMalformed;
  }
  // The gate pre-activations and the hidden value carry quantized types.
  for (int t : node.intermediates) {
    if (t < 0) return code::kMalformed;
    const schema::TensorType type = state.tensor(t).type;
    if (type != schema::TensorType::INT8 && type != schema::TensorType::INT16) {
      return code::kMalformed;
    }
  }
  if (norms == 0) return code::kSupported;

  // Rank, type and constancy are settled for all four vectors first, since
  // LayerNormCoefficientsAsFloat enforces rank and type with KORVEX_CHECK instead of returning a
  // code.
  for (int i = in::kInputLayerNorm; i <= in::kOutputLayerNorm; ++i) {
    const Tensor& coefficients = *input(i);
    if (coefficients.rank() != 1 || coefficients.dims[0] != sizes.n_cell) {
      return code::kMalformed;
    }
    if (coefficients.type != schema::TensorType::INT16) {
      return code::kUnsupportedDataType;
    }
    if (!coefficients.is_constant()) return code::kParameterNotConstant;
  }
  // A normalised gate's bias is divided by its coefficients: a zero
  // coefficient, or a quotient beyond int32, has no offset to stand for it.
  for (int gate = 0; gate < 4; ++gate) {
    // Coefficients and biases are numbered in the same gate order, so one offset pairs them: gate
    // 1 reads inputs 21 and 13.
    const std::vector<float> coefficients =
        LayerNormCoefficientsAsFloat(state, node, in::kInputLayerNorm + gate);
    const std::vector<int32_t> bias =
        TensorDataToIntVector(*input(in::kInputGateBias + gate));
    if (bias.size() != coefficients.size()) return code::kMalformed;
    for (size_t k = 0; k < bias.size(); ++k) {
      // One value without an offset rejects the whole node. A bias of 2048 with coefficient 0.5
      // passes: 2048 / 1024 / 0.5 = 4.
      if (!RescaledBiasValue(bias[k], coefficients[k], kLayerNormBiasFactor)
               .has_value()) {
        return code::kOnlyBasicLstm;
      }
    }
  }
  return code::kSupported;
}

}  // namespace

// The numbering depends on the version: inputs 1 and 4 for version 2, inputs 18 and 19 for version
// 1. Another version has no state input, whatever the index.
bool IsLstmStateInput(int version, int i) {
  if (version == 2) {
    return i == basic_lstm::kPreviousOutput || i == basic_lstm::kPreviousState;
  }
  if (version == 1) {
    return i == lstm_input::kOutputState || i == lstm_input::kCellState;
  }
  return false;
}

std::optional<int32_t> RescaledBiasValue(int32_t bias, float coefficient,
                                         float factor) {
  if (coefficient == 0.0f) return std::nullopt;
  const float quotient = static_cast<float>(bias) * factor / coefficient;
  // -2^31 and 2^31 are exact floats; truncation keeps the values between.
  if (!(quotient >= -2147483648.0f && quotient < 2147483648.0f)) {
    // The condition is phrased as a negated range so that NaN, which fails both comparisons, is
    // refused as well.
    return std::nullopt;
  }
  // The range test has to come first, because converting a float outside the int32 range is
  // undefined behaviour. A quotient of -1.5 becomes -1.
  return static_cast<int32_t>(quotient);
}

std::vector<float> LayerNormCoefficientsAsFloat(const ConverterState& state,
                                                const Node& node, int i) {
  const Tensor* tensor = state.input(node, i);
  if (tensor == nullptr) return {};
  // Rank and type are the caller's duty; a violation trips the check instead of giving an empty
  // result as an absent input does.
  KORVEX_CHECK(tensor->rank() == 1);
  const size_t count = static_cast<size_t>(tensor->dims[0]);
  KORVEX_CHECK(tensor->type == schema::TensorType::INT16 &&
               tensor->data.size() == 2 * count);
  std::vector<float> values(count);
  for (size_t k = 0; k < count; ++k) {
    int16_t value;
    // The values are copied out bytewise because the buffer need not be aligned for int16_t.
    std::memcpy(&value, tensor->data.data() + 2 * k, 2);
    values[k] = static_cast<float>(value) * tensor->params.scale;
  }
  return values;
}

// States the checkers' conditions as a table, each with the code its failure returns: first those
// of CheckBasicLstmSupport, then those of CheckFullLstmSupport. Entries marked direct_only match
// the tests made only in direct mode. Nothing here ties the table to the checkers, so a condition
// changed in one has to be changed in the other by hand. The kMalformed results are left out of
// the list.
OperatorSupportRule LstmSupportRule() {
  return {{{static_cast<int32_t>(schema::BuiltinOperator::LSTM), 2}},
          {{"version 2 (basic kernel): that kernel type", code::kOnlyBasicLstm},
           {"5 inputs", code::kNotMapped},
           {"uint8 data and weights, int32 bias, int16 state",
            code::kUnsupportedDataType},
           {"constant weights and bias", code::kParameterNotConstant},
           {"basic kernel: TANH, no clipping", code::kOnlyBasicLstm,
            /*direct_only=*/true},
           {"version 1 (full kernel): that kernel type, no peephole",
            code::kOnlyBasicLstm},
           {"24 inputs, an input of rank 2 or more", code::kNotMapped},
           {"int8 input and weights, int32 biases, int16 normalisations",
            code::kUnsupportedDataType},
           {"constant weights, biases and normalisations",
            code::kParameterNotConstant},
           {"both states in variable tensors", code::kOnlyBasicLstm},
           {"full kernel: TANH, no clipping; input gate and projection with "
            "bias; one step of a batch of 1; no layer normalisation or all "
            "four",
            code::kOnlyBasicLstm, /*direct_only=*/true}}};
}

int32_t CheckLstmSupport(const ConverterState& state, const Node& node,
                         int version) {
  if (version == 2) return CheckBasicLstmSupport(state, node);
  if (version == 1) return CheckFullLstmSupport(state, node);
  return code::kVersionNotSupported;
}

int32_t CheckBasicLstmSupport(const ConverterState& state, const Node& node) {
  namespace basic = basic_lstm;
  const auto& options = node.BuiltinOptionsOrDefault<schema::LSTMOptions>();
  if (options.kernel_type() != schema::LSTMKernelType::BASIC) {
    return code::kOnlyBasicLstm;
  }
  if (node.inputs.size() != 5) return code::kNotMapped;
  const Tensor* x = state.input(node, basic::kInput);
  const Tensor* h_prev = state.input(node, basic::kPreviousOutput);
  const Tensor* weights = state.input(node, basic::kWeights);
  const Tensor* bias = state.input(node, basic::kBias);
  const Tensor* c_prev = state.input(node, basic::kPreviousState);
  const Tensor* h = state.output(node, basic::kOutput);
  const Tensor* c = state.output(node, basic::kState);
  for (const Tensor* t : {x, h_prev, weights, bias, c_prev, h, c}) {
    if (t == nullptr) return code::kMalformed;
  }
  using Type = schema::TensorType;
  if (x->type != Type::UINT8 || h_prev->type != Type::UINT8 ||
      weights->type != Type::UINT8 || bias->type != Type::INT32 ||
      c_prev->type != Type::INT16 || h->type != Type::UINT8 ||
      c->type != Type::INT16) {
    return code::kUnsupportedDataType;
  }
  if (!weights->is_constant() || !bias->is_constant()) {
    return code::kParameterNotConstant;
  }
  if (!BasicCellFits(*x, *h_prev, *weights, *bias, *c_prev)) {
    return code::kMalformed;
  }
  if (state.direct_mode() && HasOptionsTheCellIgnores(options)) {
    return code::kOnlyBasicLstm;
  }
  return code::kSupported;
}

int32_t CheckFullLstmSupport(const ConverterState& state, const Node& node) {
  namespace in = lstm_input;
  const auto& options = node.BuiltinOptionsOrDefault<schema::LSTMOptions>();
  if (options.kernel_type() != schema::LSTMKernelType::FULL) {
    return code::kOnlyBasicLstm;
  }
  // Optional inputs keep their slot when absent, so the list has 24 entries either way and each
  // fixed index below is in range.
  if (node.inputs.size() != in::kCount) return code::kNotMapped;
  auto input = [&](int i) { return state.input(node, i); };
  for (int i = in::kFirstPeephole; i <= in::kLastPeephole; ++i) {
    if (input(i) != nullptr) return code::kOnlyBasicLstm;
  }
  const Tensor* x = input(in::kInput);
  if (x == nullptr) return code::kMalformed;
  if (x->rank() < 2) return code::kNotMapped;
  const Tensor* output_state = input(in::kOutputState);
  const Tensor* cell_state = input(in::kCellState);
  // State types are reported as kMalformed and come before the input's type, so a node that is
  // float throughout gets kMalformed rather than kUnsupportedDataType.
  if (output_state == nullptr ||
      output_state->type != schema::TensorType::INT8) {
    return code::kMalformed;
  }
  if (cell_state == nullptr || cell_state->type != schema::TensorType::INT16) {
    return code::kMalformed;
  }
  const Tensor* input_to_output = input(in::kInputToOutputWeights);
  const Tensor* recurrent_to_output = input(in::kRecurrentToOutputWeights);
  if (input_to_output == nullptr || input_to_output->rank() != 2 ||
      recurrent_to_output == nullptr || recurrent_to_output->rank() != 2) {
    return code::kMalformed;
  }
  // {2, 8} is a batch of 2 with depth 8, while in {1, 2, 8} axis 0 is the step count and the batch
  // is still 2.
  FullLstmSizes sizes;
  sizes.n_input = x->dims.back();
  sizes.n_batch = x->rank() == 2 ? x->dims[0] : x->dims[1];
  sizes.n_cell = input_to_output->dims[0];
  sizes.n_output = recurrent_to_output->dims[1];
  // States are compared by element count, not shape, and the products are formed in 64 bits so
  // they cannot overflow.
  if (ElementCount(*output_state) != int64_t{sizes.n_output} * sizes.n_batch ||
      ElementCount(*cell_state) != int64_t{sizes.n_cell} * sizes.n_batch ||
      input_to_output->dims[1] != sizes.n_input ||
      recurrent_to_output->dims[0] != sizes.n_cell ||
      node.outputs.size() != 1 || node.intermediates.size() != 5) {
    return code::kMalformed;
  }
  // Its presence switches layer normalisation on.
  if (const Tensor* forget_norm = input(in::kForgetLayerNorm)) {
    // The other three coefficient vectors are examined only in direct mode, by
    // CheckFullLstmTranslatable.
    if (forget_norm->rank() != 1 || forget_norm->dims[0] != sizes.n_cell) {
      return code::kMalformed;
    }
    if (forget_norm->type != schema::TensorType::INT16) {
      return code::kUnsupportedDataType;
    }
  }
  if (x->type != schema::TensorType::INT8) return code::kUnsupportedDataType;
  // The range 1 to 17 spans the peephole slots too, but those are null by now and skipped like
  // other absent inputs. Biases, inputs 12 to 15 and 17, must be int32; the weights, with the
  // projection weights at 16, int8.
  for (int i = in::kInputToInputWeights; i <= in::kProjectionBias; ++i) {
    const Tensor* parameter = input(i);
    if (parameter == nullptr) continue;
    if (!parameter->is_constant()) return code::kParameterNotConstant;
    const bool is_bias =
        (i >= in::kInputGateBias && i <= in::kOutputGateBias) ||
        i == in::kProjectionBias;
    const schema::TensorType expected =
        is_bias ? schema::TensorType::INT32 : schema::TensorType::INT8;
    if (parameter->type != expected) return code::kUnsupportedDataType;
  }
  // The states carry over between runs only as variable tensors.
  if (!IsVariable(state, node.inputs[in::kOutputState]) ||
      !IsVariable(state, node.inputs[in::kCellState])) {
    return code::kOnlyBasicLstm;
  }
  if (state.direct_mode()) return CheckFullLstmTranslatable(state, node, sizes);
  return code::kSupported;
}

}  // namespace korvex::frontend
