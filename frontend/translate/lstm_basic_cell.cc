/*
 * Builds one LSTM step as a flat list of layers that find their inputs by name, each appended
 * after the layers it reads. BuildBasicLstmCell joins the input and the previous output, then has
 * LstmGateBuilder append four gate layers over that result to the same list. Element-wise layers
 * then combine the gates with the previous state into the new state and the output. Gates and
 * bounded intermediates share the state's data type, with ranges fixed by their activations.
 */
#include "frontend/translate/lstm_basic_cell.h"

#include <utility>

#include "absl/strings/str_cat.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "support/check.h"

namespace korvex::frontend {
namespace {

using model::LayerProto;
using Vector = model::VectorLayerParameters;

// Real ranges of the values the cell computes in the state's width.
constexpr double kGateRange[2] = {0.0, 1.0};
// Also serves the products and sums that stay within [-1, 1], not just the candidate gate.
constexpr double kTanhRange[2] = {-1.0, 1.0};

}  // namespace

// Keeps a reference to the caller's vector, which must outlive the builder; the name and the
// weights type are its own.
LstmGateBuilder::LstmGateBuilder(int32_t cells, std::string concat,
                                 std::vector<LayerProto>& layers,
                                 int state_data_type,
                                 model::TensorTypeProto weights_type)
    : cells_(cells),
      concat_(std::move(concat)),
      layers_(layers),
      state_data_type_(state_data_type),
      weights_type_(std::move(weights_type)) {}

// The index k picks the activation, the gate kind and the slice of the weights together, so
// callers must keep to the header's gate order.
void LstmGateBuilder::AddGate(const std::string& name, int k) {
  KORVEX_CHECK(k >= 0 && k < 4);
  const bool candidate = k == 1;
  const double* range = candidate ? kTanhRange : kGateRange;
  LayerProto layer = model::MakeFullyConnectedLayerDefault(
      name, weights_type_,
      model::MakeTensorTypeForRange(state_data_type_, range[0], range[1]),
      candidate ? model::TANH : model::LOGISTIC, cells_, concat_);
  model::FullyConnectedSubParameters& part =
      *layer.mutable_fully_connected()->add_sub_parameters();
  part.set_kind(static_cast<model::FullyConnectedKind>(k));
  // With 128 cells, gate 2 starts at output row 256 and covers 128 rows.
  part.set_z_out_offset(k * cells_);
  part.set_z_out_size(cells_);
  layers_.push_back(std::move(layer));
}

std::vector<LayerProto> BuildBasicLstmCell(const BasicLstmCell& cell) {
  const std::string& n = cell.output_name;
  const int d = cell.state_type.data_type();
  // Fits i * g, since i lies in [0, 1] and g in [-1, 1], and fits the tanh result as well.
  const model::TensorTypeProto unit_range =
      model::MakeTensorTypeForRange(d, kTanhRange[0], kTanhRange[1]);
  auto name = [&n](const char* suffix) { return absl::StrCat(n, suffix); };

  std::vector<LayerProto> layers;
  layers.push_back(model::MakeConcatenationLayer(
      name("_concat"), model::ConcatenationLayerParameters::Z,
      {cell.input, cell.previous_output}));
  LstmGateBuilder gates(cell.cells, name("_concat"), layers, d,
                        cell.weights_type);
  gates.AddGate(name("_i"), 0);
  gates.AddGate(name("_g"), 1);
  gates.AddGate(name("_f"), 2);
  gates.AddGate(name("_o"), 3);
  layers.push_back(model::MakeVectorLayerForActivationKind(
      name("_i.g"), unit_range, Vector::MULTIPLY, model::NONE,
      {name("_i"), name("_g")}));
  // As f lies in [0, 1], the product never exceeds the previous state in magnitude, so the state's
  // own type is used.
  layers.push_back(model::MakeVectorLayerForActivationKind(
      name("_f.c"), cell.state_type, Vector::MULTIPLY, model::NONE,
      {name("_f"), cell.previous_state}));
  // Named by state_name rather than after the output, so the caller chooses the name under which
  // the new state is read.
  layers.push_back(model::MakeVectorLayerForActivationKind(
      cell.state_name, cell.state_type, Vector::ADD, model::NONE,
      {name("_i.g"), name("_f.c")}));
  // tanh(c) sums again rather than reading the new state.
  layers.push_back(model::MakeVectorLayerForActivationKind(
      name("_tanh_c"), unit_range, Vector::ADD, model::TANH,
      {name("_i.g"), name("_f.c")}));
  layers.push_back(model::MakeVectorLayerForActivationKind(
      n, cell.output_type, Vector::MULTIPLY, model::NONE,
      {name("_o"), name("_tanh_c")}));
  return layers;
}

}  // namespace korvex::frontend
