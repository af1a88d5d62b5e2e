/*
 * Builds the layers of one LSTM time step as a flat list in which layers refer to each other by
 * name alone. A StepBuilder appends to its list while it walks the gates and then the state
 * arithmetic; the slot numbers in kGates select each layer's name as well as its entries in the
 * step's type tables. The names matter beyond this code, since the translator finds layers through
 * LstmLayerName to attach weights and biases. A builder yields its list once, because Build moves
 * it out.
 */
#include "frontend/translate/lstm_layer_graph.h"

#include <optional>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "model/builders/activation_function.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"

namespace korvex::frontend {
namespace {

using model::LayerProto;
using model::TensorTypeProto;
using Vector = model::VectorLayerParameters;

// The slots of one gate and its function.
struct GateSlots {
  model::FullyConnectedKind input_part;
  model::FullyConnectedKind recurrent_part;
  // The two product slots serve as keys in both tables: slot 15, for instance, gives the weight
  // type in parameter_types and the product's type in value_types.
  int input_fc;
  int recurrent_fc;
  // Used for the name alone. The sum's type comes from the gate's range, or from norm_input when
  // the gate is normalised.
  int sum;
  int norm_input;
  int norm;
  int stddev;
  model::LayerActivationFunction activation;
  // Range of the function's result, from which the type of the gate's value is made.
  double lower;
  double upper;
};

// i, f, g, o: the order of the coefficient vectors.
constexpr GateSlots kGates[4] = {
    {model::INPUT_TO_INPUT, model::RECURRENT_TO_INPUT, 15, 16, 4, 23, 25, 24,
     model::LOGISTIC, 0.0, 1.0},
    {model::INPUT_TO_FORGET, model::RECURRENT_TO_FORGET, 17, 18, 5, 26, 28, 27,
     model::LOGISTIC, 0.0, 1.0},
    {model::INPUT_TO_CELL, model::RECURRENT_TO_CELL, 19, 20, 9, 29, 31, 30,
     model::TANH, -1.0, 1.0},
    {model::INPUT_TO_OUTPUT, model::RECURRENT_TO_OUTPUT, 21, 22, 6, 32, 34, 33,
     model::LOGISTIC, 0.0, 1.0},
};
// The values index both kGates and LstmStep::coefficients, so all three must keep the same order.
enum Gate { kI = 0, kF = 1, kG = 2, kO = 3 };

// Returns a reference into the table, valid as long as the table is not changed. The builder holds
// the step as const, so its references last through Build.
template <typename Table>
const typename Table::mapped_type& Lookup(const Table& table, int slot,
                                          const char* table_name) {
  auto it = table.find(slot);
  if (it == table.end()) {
    // Must not return, since the end iterator would be dereferenced below.
    Fatal(absl::StrFormat("The LSTM step has no %s of slot %d.", table_name,
                          slot));
  }
  return it->second;
}

// A FULLY_CONNECTED layer of one whole weight tensor, numbered `part`
// among the step's matrix products.
LayerProto MatrixProduct(const std::string& name,
                         const TensorTypeProto& parameter_type,
                         const TensorTypeProto& output_type, int32_t outputs,
                         model::FullyConnectedKind part,
                         const std::string& input) {
  // No activation here: the gate's function applies only after both products are summed.
  LayerProto layer = model::MakeFullyConnectedLayerDefault(
      name, parameter_type, output_type, model::NONE, outputs, input);
  // The single entry covers the full output depth; with 16 cells it has offset 0 and size 16.
  model::FullyConnectedSubParameters& entry =
      *layer.mutable_fully_connected()->add_sub_parameters();
  entry.set_kind(part);
  entry.set_z_out_offset(0);
  entry.set_z_out_size(outputs);
  return layer;
}

class StepBuilder {
 public:
  // Members are initialised in declaration order, so step_ is set before ValueType reads it. Slot
  // 34, the output gate's norm type, sets the type of all four rescaled gates. It is looked up
  // only with layer_norm, so a plain step needs no such entry.
  explicit StepBuilder(const LstmStep& step)
      : step_(step),
        cell_type_(ValueType(lstm_slot::kC).data_type()),
        norm_type_(step.layer_norm
                       ? ValueType(lstm_slot::kOutputGateNorm).data_type()
                       : model::UFIXED_INT16) {}

  // The gate's block; returns the name of its value.
  std::string AddGate(Gate gate) {
    // Appends the two products, then either one sum that applies the function, or a linear sum, a
    // normalisation and a rescaling that applies it.
    const GateSlots& slots = kGates[gate];
    const std::string input_fc = Name(slots.input_fc);
    const std::string recurrent_fc = Name(slots.recurrent_fc);
    layers_.push_back(MatrixProduct(input_fc, ParameterType(slots.input_fc),
                                    ValueType(slots.input_fc), step_.cells,
                                    slots.input_part, step_.input));
    layers_.push_back(MatrixProduct(recurrent_fc,
                                    ParameterType(slots.recurrent_fc),
                                    ValueType(slots.recurrent_fc), step_.cells,
                                    slots.recurrent_part, step_.output_state));
    const std::string sum = Name(slots.sum);
    // The addition and the function share one layer, typed 0..1 for logistic or -1..1 for tanh,
    // and the sum's own name is the gate's value.
    if (!step_.layer_norm) {
      layers_.push_back(model::MakeVectorLayerForActivationKind(
          sum, Range(model::UFIXED_INT16, slots.lower, slots.upper),
          Vector::ADD, slots.activation, {input_fc, recurrent_fc}));
      return sum;
    }
    // The sum stays linear, because the function must act on the normalised and rescaled value.
    layers_.push_back(model::MakeVectorLayerForActivationKind(
        sum, ValueType(slots.norm_input), Vector::ADD, model::NONE,
        {input_fc, recurrent_fc}));
    // For slot 4 this gives "..._i_basic_layer_norm", the same text as the name of slot 25.
    // AddLayerNormGateBias relies on that match, and on the "_logistic" suffix below, to find the
    // rescaling layer.
    const std::string norm = absl::StrCat(sum, "_layer_norm");
    layers_.push_back(model::MakeLayerNormalizationLayer(
        norm, ValueType(slots.norm),
        Lookup(step_.stddev_inv_max, slots.stddev, "stddev_inv_max"), sum));
    // One coefficient per cell: a step of 16 cells needs 16 in each gate.
    const std::vector<float>& coefficients = step_.coefficients[gate];
    if (static_cast<int64_t>(coefficients.size()) != step_.cells) {
      Fatal(absl::StrFormat(
          "LSTM gate %d has %d layer-norm coefficients for %d cells.", gate,
          coefficients.size(), step_.cells));
    }
    // Named "_logistic" for the tanh gate too.
    const std::string rescaled = absl::StrCat(norm, "_logistic");
    layers_.push_back(model::MakeRescalingLayerForActivationKind(
        rescaled, coefficients, Range(norm_type_, slots.lower, slots.upper),
        slots.activation, norm));
    return rescaled;
  }

  std::vector<LayerProto> Build() {
    // The input and recurrent state are read once, so a longer sequence cannot be expressed here.
    KORVEX_CHECK(step_.steps == 1);
    const std::string& n = step_.output_name;
    // The v_ strings are layer names that later layers list as inputs, not values.
    const std::string v_i = AddGate(kI);
    const std::string v_f = AddGate(kF);
    const std::string v_g = AddGate(kG);
    const std::string i_g = absl::StrCat(n, "_i.g");
    const std::string f_c = absl::StrCat(n, "_f.c");
    // i lies in 0..1 and g in -1..1, so the product stays within -1..1.
    layers_.push_back(model::MakeVectorLayerForActivationKind(
        i_g, Range(cell_type_, -1.0, 1.0), Vector::MULTIPLY, model::NONE,
        {v_i, v_g}));
    // f is at most 1, so the product is no larger than the previous cell state and fits the cell
    // state's type.
    layers_.push_back(model::MakeVectorLayerForActivationKind(
        f_c, ValueType(lstm_slot::kC), Vector::MULTIPLY, model::NONE,
        {v_f, step_.cell_state}));
    layers_.push_back(model::MakeVectorLayerForActivationKind(
        step_.new_cell_state, ValueType(lstm_slot::kC), Vector::ADD,
        model::NONE, {f_c, i_g}));
    // The output gate reads just x and h_prev, not the new cell state; its place after that state
    // sets the layer order rather than a data dependency.
    const std::string v_o = AddGate(kO);
    // tanh(c) sums again rather than reading the new cell state.
    const std::string tanh_c = absl::StrCat(n, "_tanh_c");
    // The inputs are the same two products as for the new cell state, in the opposite order.
    // Within the step, the new cell state is read only by its OUTPUT layer.
    layers_.push_back(model::MakeVectorLayerForActivationKind(
        tanh_c,
        Range(cell_type_,
              *model::ActivationLowerBound(layer_kind::kVector, model::TANH),
              *model::ActivationUpperBound(layer_kind::kVector, model::TANH)),
        Vector::ADD, model::TANH, {i_g, f_c}));
    const std::string hidden = absl::StrCat(n, "_o.tanh_c");
    layers_.push_back(model::MakeVectorLayerForActivationKind(
        hidden, ValueType(lstm_slot::kEffectiveHiddenScale), Vector::MULTIPLY,
        model::NONE, {v_o, tanh_c}));
    // Maps the step's cells to its outputs, for example 16 values to 8.
    layers_.push_back(MatrixProduct(
        step_.projection, ParameterType(lstm_slot::kH),
        ValueType(lstm_slot::kH), step_.outputs, model::PROJECTION, hidden));
    layers_.push_back(model::MakeOutputLayer(
        Name(lstm_slot::kCOutput), step_.cells, step_.new_cell_state));
    layers_.push_back(model::MakeOutputLayer(Name(lstm_slot::kHOutput),
                                             step_.outputs, step_.projection));
    // layers_ is a member, so a plain return would copy it. The move leaves the builder empty.
    return std::move(layers_);
  }

 private:
  std::string Name(int slot) const { return LstmLayerName(step_.prefix, slot); }
  const TensorTypeProto& ParameterType(int slot) const {
    return Lookup(step_.parameter_types, slot, "parameter type");
  }
  const TensorTypeProto& ValueType(int slot) const {
    return Lookup(step_.value_types, slot, "value type");
  }
  static TensorTypeProto Range(int data_type, double lower, double upper) {
    return model::MakeTensorTypeForRange(data_type, lower, upper);
  }

  // Held by reference, so the step must outlive the builder.
  const LstmStep& step_;
  const int cell_type_;
  const int norm_type_;
  std::vector<LayerProto> layers_;
};

}  // namespace

const std::string& LstmSlotName(int slot) {
  // Allocated once and never freed, so returned references stay valid until the program ends. The
  // position in the list is the slot number, so entries must not be reordered.
  static const auto* const kNames = new std::array<std::string, 36>{
      "",
      "input_data",
      "initial_hidden_state",
      "initial_cell_state",
      "i_basic",
      "f_basic",
      "o_basic",
      "h",
      "h_output",
      "g",
      "input_gate_weights",
      "forget_gate_weights",
      "output_gate_weights",
      "c",
      "c_output",
      "input_to_input",
      "recurrent_to_input",
      "input_to_forget",
      "recurrent_to_forget",
      "input_to_cell",
      "recurrent_to_cell",
      "input_to_output",
      "recurrent_to_output",
      "input_gate_norm_input",
      "input_gate_norm_stddevinv",
      "i_basic_layer_norm",
      "forget_gate_norm_input",
      "forget_gate_norm_stddevinv",
      "f_basic_layer_norm",
      "cell_state_norm_input",
      "cell_state_norm_stddevinv",
      "g_layer_norm",
      "output_gate_norm_input",
      "output_gate_norm_stddevinv",
      "o_basic_layer_norm",
      "effective_hidden_scale",
  };
  if (slot < 0 || slot >= lstm_slot::kCount) {
    Fatal(absl::StrFormat("No LSTM slot %d.", slot));
  }
  return (*kNames)[slot];
}

std::string LstmLayerName(const std::string& prefix, int slot) {
  // With prefix "x", slot 4 gives "lstm_x_i_basic" and slot 0 gives "lstm_x".
  const std::string& name = LstmSlotName(slot);
  if (name.empty()) return absl::StrCat("lstm_", prefix);
  return absl::StrCat("lstm_", prefix, "_", name);
}

std::vector<LayerProto> DecomposeLstm(const LstmStep& step) {
  return StepBuilder(step).Build();
}

}  // namespace korvex::frontend
