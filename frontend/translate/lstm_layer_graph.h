#ifndef KORVEX_FRONTEND_TRANSLATE_LSTM_LAYER_GRAPH_H_
#define KORVEX_FRONTEND_TRANSLATE_LSTM_LAYER_GRAPH_H_

// One time step of TensorFlow Lite's full integer LSTM as elementary
// layers: a FULLY_CONNECTED layer per matrix product, a VECTOR layer per
// element-wise step, and per normalised gate a NORMALIZATION layer followed
// by a RESCALING layer that applies the coefficients and the gate's
// function. Gates are computed in the order input (i), forget (f), cell
// candidate (g), output (o):
//
//   s_G = W_G x + R_G h_prev;  G = act_G(s_G + b_G), or with layer
//   normalisation act_G(coeff_G * norm(s_G) + b_G)
//   c = f * c_prev + i * g;  h = P (o * tanh(c)) + p
//
// act is logistic for i, f and o and tanh for g. The graph carries no
// constants; its caller attaches weights and biases.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "model/schema/layer_model.pb.h"
#include "model/schema/tensor_type.pb.h"

namespace korvex::frontend {

// Slots: the values of the step, which name its parameter layers and key
// the type tables.
namespace lstm_slot {
inline constexpr int kIBasic = 4;
inline constexpr int kFBasic = 5;
inline constexpr int kOBasic = 6;
inline constexpr int kH = 7;
inline constexpr int kHOutput = 8;
inline constexpr int kG = 9;
inline constexpr int kC = 13;
inline constexpr int kCOutput = 14;
inline constexpr int kInputToInput = 15;
inline constexpr int kRecurrentToInput = 16;
inline constexpr int kInputToForget = 17;
inline constexpr int kRecurrentToForget = 18;
inline constexpr int kInputToCell = 19;
inline constexpr int kRecurrentToCell = 20;
inline constexpr int kInputToOutput = 21;
inline constexpr int kRecurrentToOutput = 22;
inline constexpr int kInputGateNormInput = 23;
inline constexpr int kInputGateNorm = 25;
inline constexpr int kForgetGateNormInput = 26;
inline constexpr int kForgetGateNorm = 28;
inline constexpr int kCellStateNormInput = 29;
inline constexpr int kCellStateNorm = 31;
inline constexpr int kOutputGateNormInput = 32;
inline constexpr int kOutputGateNorm = 34;
inline constexpr int kEffectiveHiddenScale = 35;
inline constexpr int kCount = 36;
}  // namespace lstm_slot

// The name of `slot` ("" for slot 0); fatal outside 0 .. 35.
const std::string& LstmSlotName(int slot);
// "lstm_" + prefix + "_" + the slot's name, or "lstm_" + prefix for an
// empty slot name.
std::string LstmLayerName(const std::string& prefix, int slot);

// Slot to the type of a weight tensor (slots 7 and 15 .. 22).
using LstmParameterTypes = absl::flat_hash_map<int, model::TensorTypeProto>;
// Slot to the type of a value the step computes.
using LstmValueTypes = absl::flat_hash_map<int, model::TensorTypeProto>;
// Slot to the stddev_inv_max of a layer normalisation (24, 27, 30, 33).
using LstmStddevInvMax = absl::flat_hash_map<int, float>;

// What DecomposeLstm builds one step from.
struct LstmStep {
  std::string output_name;   // N: the LSTM's output tensor
  std::string prefix;        // the input tensor's name
  int32_t cells = 0;         // n: elements of the cell state
  std::string input;         // x
  std::string output_state;  // h_prev
  std::string cell_state;    // c_prev
  std::string projection;    // S: the name of the projection layer
  std::string new_cell_state;
  int32_t steps = 1;    // only one step is built
  int32_t outputs = 0;  // n_out: elements of the output state
  LstmParameterTypes parameter_types;
  LstmValueTypes value_types;
  LstmStddevInvMax stddev_inv_max;
  bool layer_norm = false;
  // Real coefficients of the gates i, f, g, o; n each with layer_norm.
  std::array<std::vector<float>, 4> coefficients;
};

// The layers of one step, producers before consumers: the gate blocks of
// i, f and g, the new cell state, the gate block of o, tanh(c), the hidden
// value, the projection S and the OUTPUT layers of the new cell state
// (slot 14) and output state (slot 8). A type the step reads and the tables
// lack, a coefficient vector of another length than n with layer_norm, or
// more than one step is fatal.
std::vector<model::LayerProto> DecomposeLstm(const LstmStep& step);

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_TRANSLATE_LSTM_LAYER_GRAPH_H_
