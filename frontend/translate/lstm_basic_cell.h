#ifndef KORVEX_FRONTEND_TRANSLATE_LSTM_BASIC_CELL_H_
#define KORVEX_FRONTEND_TRANSLATE_LSTM_BASIC_CELL_H_

// One step of TensorFlow Lite's basic LSTM kernel as elementary layers. The
// weight matrix holds the gates in the row order input (i), cell candidate
// (g), forget (f), output (o), each gate a quarter of its rows:
//
//   G = act_G(W_G [x, h_prev] + b_G), logistic for i, f, o and tanh for g
//   c = i * g + f * c_prev;  h = o * tanh(c)

#include <cstdint>
#include <string>
#include <vector>

#include "model/schema/layer_model.pb.h"
#include "model/schema/tensor_type.pb.h"

namespace korvex::frontend {

struct BasicLstmCell {
  std::string output_name;  // N: the name of h, and of the cell's last layer
  int32_t cells = 0;
  std::string input;            // x
  std::string previous_output;  // h_prev
  std::string previous_state;   // c_prev
  model::TensorTypeProto weights_type;
  model::TensorTypeProto output_type;  // of h
  model::TensorTypeProto state_type;   // of c
  std::string state_name;              // c
};

// The layers of the cell, producers first: N + "_concat", the four gates
// N + "_i", "_g", "_f", "_o" (each a gate part of the weights), N + "_i.g",
// N + "_f.c", the new state c, N + "_tanh_c" and N. No constants.
std::vector<model::LayerProto> BuildBasicLstmCell(const BasicLstmCell& cell);

// Appends the gate layers of a cell: each a FULLY_CONNECTED layer over the
// concatenation, reading gate part k of the weights.
class LstmGateBuilder {
 public:
  LstmGateBuilder(int32_t cells, std::string concat,
                  std::vector<model::LayerProto>& layers, int state_data_type,
                  model::TensorTypeProto weights_type);

  // Gate k (0 i, 1 g, 2 f, 3 o).
  void AddGate(const std::string& name, int k);

 private:
  const int32_t cells_;
  const std::string concat_;
  std::vector<model::LayerProto>& layers_;
  const int state_data_type_;
  const model::TensorTypeProto weights_type_;
};

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_TRANSLATE_LSTM_BASIC_CELL_H_
