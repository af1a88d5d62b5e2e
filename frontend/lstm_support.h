#ifndef KORVEX_FRONTEND_LSTM_SUPPORT_H_
#define KORVEX_FRONTEND_LSTM_SUPPORT_H_

// The support decisions on the builtin LSTM operator. Version 2 is
// TensorFlow Lite's basic kernel (one uint8 cell with an int16 state),
// version 1 its full integer kernel (int8 input and output state, int16
// cell state, optional projection and layer normalisation); other versions
// stay on the CPU.

#include <cstdint>
#include <optional>
#include <vector>

#include "frontend/converter_state.h"
#include "tflite/node.h"
#include "tflite/tensor.h"

namespace korvex::frontend {

// Inputs of the full kernel, as TensorFlow Lite numbers them.
namespace lstm_input {
inline constexpr int kInput = 0;
inline constexpr int kInputToInputWeights = 1;
inline constexpr int kInputToOutputWeights = 4;
inline constexpr int kRecurrentToInputWeights = 5;
inline constexpr int kRecurrentToOutputWeights = 8;
inline constexpr int kFirstPeephole = 9;
inline constexpr int kLastPeephole = 11;
inline constexpr int kInputGateBias = 12;
inline constexpr int kOutputGateBias = 15;
inline constexpr int kProjectionWeights = 16;
inline constexpr int kProjectionBias = 17;
inline constexpr int kOutputState = 18;
inline constexpr int kCellState = 19;
inline constexpr int kInputLayerNorm = 20;
inline constexpr int kForgetLayerNorm = 21;
inline constexpr int kOutputLayerNorm = 23;
inline constexpr int kCount = 24;
}  // namespace lstm_input

// Inputs and outputs of the basic kernel.
namespace basic_lstm {
inline constexpr int kInput = 0;
inline constexpr int kPreviousOutput = 1;
inline constexpr int kWeights = 2;
inline constexpr int kBias = 3;
inline constexpr int kPreviousState = 4;
inline constexpr int kOutput = 0;
inline constexpr int kState = 1;
}  // namespace basic_lstm

// Version 2: CheckBasicLstmSupport; version 1: CheckFullLstmSupport; any
// other version is not supported.
int32_t CheckLstmSupport(const ConverterState& state, const tflite::Node& node,
                         int version);
int32_t CheckBasicLstmSupport(const ConverterState& state,
                              const tflite::Node& node);
int32_t CheckFullLstmSupport(const ConverterState& state,
                             const tflite::Node& node);

// Whether input `i` of an LSTM node of `version` holds its recurrent state,
// which may be a variable tensor.
bool IsLstmStateInput(int version, int i);

// A normalised gate's bias is stored in steps of 2^-10 of its rescaling.
inline constexpr float kLayerNormBiasFactor = 1.0f / 1024.0f;

// The gate bias of a normalised gate as the offset its rescaling adds:
// bias times `factor` over the gate's coefficient, truncated toward zero;
// none when the coefficient is 0 or the quotient leaves the int32 range.
std::optional<int32_t> RescaledBiasValue(int32_t bias, float coefficient,
                                         float factor);

// The layer-normalisation coefficients of input `i` as real values (each
// int16 value times the tensor's scale); empty when the input is absent.
std::vector<float> LayerNormCoefficientsAsFloat(const ConverterState& state,
                                                const tflite::Node& node,
                                                int i);

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_LSTM_SUPPORT_H_
