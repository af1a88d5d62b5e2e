/*
 * Translates an LSTM node into layers of the partition's model. TranslateLstm picks the kernel by
 * version and repeats its support check. The basic kernel builds a cell whose gate layers share
 * one weight and one bias tensor; the full kernel fills an LstmStep and lets DecomposeLstm lay out
 * the layers. In both, constants and host types are set while the layers sit in a local vector,
 * before AddLayers takes them over. The full kernel then uses the names AddLayers returns to wire
 * its outputs and to list the new states.
 */
#include "frontend/translate/lstm_translators.h"

#include <algorithm>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "frontend/lstm_support.h"
#include "frontend/op_support.h"
#include "frontend/op_support_code.h"
#include "frontend/translate/lstm_basic_cell.h"
#include "frontend/translate/lstm_layer_graph.h"
#include "frontend/translate/tensor_types.h"
#include "model/builders/data_layer_builders.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"
#include "tflite/schema_generated.h"

namespace korvex::frontend {
namespace {

using model::LayerProto;
using tflite::Node;
using tflite::Tensor;
namespace in = lstm_input;
namespace slot = lstm_slot;

// Returns the first layer of that name, or null. The pointer goes into the vector, so it must not
// be used after the vector grows or is moved.
LayerProto* FindLayer(std::vector<LayerProto>& layers,
                      const std::string& name) {
  auto it = std::find_if(
      layers.begin(), layers.end(),
      [&name](const LayerProto& layer) { return layer.name() == name; });
  return it == layers.end() ? nullptr : &*it;
}

// The weight and value types of the step, by slot.
void FillLstmTypes(const ConverterState& state, const Node& node,
                   LstmStep& step) {
  // Optional inputs that the node leaves out come back as null.
  auto present = [&](int i) { return state.input(node, i) != nullptr; };
  // Dereferences the input, so an optional one must pass present() first. The cell and output
  // states below are read without that test and have to exist.
  auto type_of = [&](int i) {
    return MakeTensorTypeFromTfLiteTensor(*state.input(node, i));
  };
  // Intermediates 0 to 3 belong to the gates i, f, g and o; number 4 is the type of the hidden
  // value before projection.
  auto intermediate = [&](int k) {
    KORVEX_CHECK(k < static_cast<int>(node.intermediates.size()));
    return MakeTensorTypeFromTfLiteTensor(state.tensor(node.intermediates[k]));
  };
  // Gate 2 (g), for example, fills slots 19 and 20 from inputs 3 and 7.
  for (int gate = 0; gate < 4; ++gate) {
    // Slots 15 + 2 gate take input 1 + gate, slots 16 + 2 gate input 5 + gate.
    const int input_slot = slot::kInputToInput + 2 * gate;
    const int recurrent_slot = input_slot + 1;
    if (present(in::kInputToInputWeights + gate)) {
      step.parameter_types[input_slot] =
          type_of(in::kInputToInputWeights + gate);
    }
    if (present(in::kRecurrentToInputWeights + gate)) {
      step.parameter_types[recurrent_slot] =
          type_of(in::kRecurrentToInputWeights + gate);
    }
    // The input gate may lack weights, and then its product slots stay out of the table; the other
    // three gates must have an intermediate. Both products of a gate share one type.
    if (gate > 0 || present(in::kInputToInputWeights)) {
      const model::TensorTypeProto type = intermediate(gate);
      step.value_types[input_slot] = type;
      step.value_types[recurrent_slot] = type;
    }
  }
  // Slot 7 has an entry in both tables: the projection's weight type here and its output type,
  // that of the output state, below.
  if (present(in::kProjectionWeights)) {
    step.parameter_types[slot::kH] = type_of(in::kProjectionWeights);
  }
  step.value_types[slot::kC] = type_of(in::kCellState);
  step.value_types[slot::kH] = type_of(in::kOutputState);
  step.value_types[slot::kEffectiveHiddenScale] = intermediate(4);
  // Per gate: the normalisation's input takes the products' type and its
  // output the coefficients' type.
  constexpr int kNormInput[4] = {
      slot::kInputGateNormInput, slot::kForgetGateNormInput,
      slot::kCellStateNormInput, slot::kOutputGateNormInput};
  constexpr int kNorm[4] = {slot::kInputGateNorm, slot::kForgetGateNorm,
                            slot::kCellStateNorm, slot::kOutputGateNorm};
  for (int gate = 0; gate < 4; ++gate) {
    // A copy: inserting may move the map's entries.
    const auto products =
        step.value_types.find(slot::kRecurrentToInput + 2 * gate);
    // Finds nothing for an input gate without weights, whose norm input then stays untyped too.
    if (products != step.value_types.end()) {
      const model::TensorTypeProto type = products->second;
      step.value_types[kNormInput[gate]] = type;
    }
    // Without coefficients the norm slot has no type. DecomposeLstm looks it up only when
    // layer_norm is set.
    if (present(in::kInputLayerNorm + gate)) {
      step.value_types[kNorm[gate]] = type_of(in::kInputLayerNorm + gate);
    }
    // Each norm slot's stddev slot precedes it.
    step.stddev_inv_max[kNorm[gate] - 1] = 1.0f;
  }
}

}  // namespace

void AddRescaledBiasConstant(PartitionTranslator& t, const Tensor& bias,
                             const std::vector<float>& coefficients,
                             LayerProto& layer, float factor) {
  KORVEX_CHECK(bias.type == tflite::schema::TensorType::INT32);
  // Must precede the reads of dims.back(), which need at least one dimension.
  KORVEX_CHECK(bias.rank() > 0);
  // Just the last dimension may exceed 1: {1, 16} passes and {2, 16} does not.
  for (int i = 0; i + 1 < bias.rank(); ++i) KORVEX_CHECK(bias.dims[i] == 1);
  const std::vector<int32_t> values = TensorDataToIntVector(bias);
  // Ensures that bias k and coefficient k exist for each k below.
  KORVEX_CHECK(static_cast<int64_t>(coefficients.size()) == bias.dims.back() &&
               values.size() == coefficients.size());
  std::vector<int32_t> rescaled(values.size());
  for (size_t k = 0; k < values.size(); ++k) {
    // A bias of 1024 with factor 2^-10 and coefficient 0.5 becomes 1024 / 1024 / 0.5 = 2.
    const std::optional<int32_t> value =
        RescaledBiasValue(values[k], coefficients[k], factor);
    if (!value.has_value()) {
      Fatal(absl::StrFormat("Bias %d of \"%s\" has no rescaled value.", k,
                            bias.name));
    }
    rescaled[k] = *value;
  }
  // The name is formed from the bias and the layer together, since the stored values differ from
  // those of the original tensor.
  t.AddChannelConstant(ConstantTensorName(bias, layer), rescaled, layer);
}

void AttachLstmGateWeights(PartitionTranslator& t, const Node& node,
                           const std::string& prefix, int slot_number,
                           bool layer_norm, std::vector<LayerProto>& layers) {
  // Keeps the gate number computed below within 0..3.
  if (slot_number < slot::kInputToInput ||
      slot_number > slot::kRecurrentToOutput) {
    Fatal(absl::StrFormat("Slot %d holds no gate weights.", slot_number));
  }
  LayerProto* layer = FindLayer(layers, LstmLayerName(prefix, slot_number));
  // A layer that the list lacks is skipped, unlike a slot out of range, which is fatal.
  if (layer == nullptr) return;
  // Input and recurrent slots alternate: slot 18 is 3 past slot 15, so it is gate 1 (f) on the
  // recurrent side.
  const int gate = (slot_number - slot::kInputToInput) / 2;
  const bool input_side = (slot_number - slot::kInputToInput) % 2 == 0;
  const int weights =
      (input_side ? in::kInputToInputWeights : in::kRecurrentToInputWeights) +
      gate;
  // With gate false the layer takes the whole tensor, as each product of the full kernel has
  // weights of its own.
  t.SetFullyConnectedWeights(t.Input(node, weights), /*gate=*/false, *layer);
  // The two products are added, so the bias goes on one of them; on both it would count twice.
  // With layer normalisation it has to be added after the normalisation, which
  // AddLayerNormGateBias arranges.
  if (input_side && !layer_norm) {
    t.AddBiasConstant(t.Input(node, in::kInputGateBias + gate), /*gate=*/false,
                      *layer);
  }
}

void AddLayerNormGateBias(PartitionTranslator& t, const Node& node,
                          const std::string& prefix, int slot_number,
                          const std::vector<float>& coefficients,
                          std::vector<LayerProto>& layers) {
  // The norm slots 25, 28, 31 and 34 give offsets 0, 3, 6 and 9, hence gates 0 to 3. The sign is
  // tested separately because slot 22 gives -3, which also divides by 3.
  const int offset = slot_number - slot::kInputGateNorm;
  if (offset < 0 || offset % 3 != 0 || offset / 3 > 3) {
    Fatal(absl::StrFormat("Slot %d is no gate normalisation.", slot_number));
  }
  // The suffix has to match the one StepBuilder::AddGate puts on the rescaling layer.
  LayerProto* layer = FindLayer(
      layers, absl::StrCat(LstmLayerName(prefix, slot_number), "_logistic"));
  // Without layer normalisation no such layer exists, so callers may run this for each gate
  // unconditionally.
  if (layer == nullptr) return;
  AddRescaledBiasConstant(t, t.Input(node, in::kInputGateBias + offset / 3),
                          coefficients, *layer, kLayerNormBiasFactor);
}

void TranslateBasicLstm(PartitionTranslator& t, const Node& node) {
  namespace basic = basic_lstm;
  const Tensor& weights = t.Input(node, basic::kWeights);
  const Tensor& bias = t.Input(node, basic::kBias);
  const Tensor& h = t.Output(node, basic::kOutput);
  const Tensor& c = t.Output(node, basic::kState);
  // The rows of the four gates are stacked in one matrix: 64 rows make 16 cells.
  KORVEX_CHECK(weights.rank() == 2 && weights.dims[0] % 4 == 0);

  BasicLstmCell cell;
  cell.output_name = h.name;
  cell.cells = weights.dims[0] / 4;
  // Recurrent states kept in variables enter as inputs; constant ones as
  // CONSTANT layers.
  t.AddVariableInputLayer(node, basic::kPreviousOutput);
  t.AddVariableInputLayer(node, basic::kPreviousState);
  cell.input = t.AddConstantInputLayer(node, basic::kInput);
  cell.previous_output = t.AddConstantInputLayer(node, basic::kPreviousOutput);
  cell.previous_state = t.AddConstantInputLayer(node, basic::kPreviousState);
  cell.weights_type = MakeTensorTypeFromTfLiteTensor(weights);
  cell.output_type = MakeTensorTypeFromTfLiteTensor(h);
  cell.state_type = MakeTensorTypeFromTfLiteTensor(c);
  cell.state_name = c.name;

  std::vector<LayerProto> layers = BuildBasicLstmCell(cell);
  for (LayerProto& layer : layers) {
    // With gate true each gate layer takes its own quarter of the shared weights and bias.
    if (IsGatePartLayer(layer)) {
      t.SetFullyConnectedWeights(weights, /*gate=*/true, layer);
      t.AddBiasConstant(bias, /*gate=*/true, layer);
    }
    // The new state is named after its output tensor, and the host sees it as signed 16-bit data.
    if (layer.name() == c.name) layer.set_host_data_type(model::SFIXED_INT16);
  }
  t.AddLayers(std::move(layers));
}

void TranslateFullLstm(PartitionTranslator& t, const Node& node) {
  const ConverterState& state = t.state();
  const Tensor& x = t.Input(node, in::kInput);
  const Tensor& h_prev = t.Input(node, in::kOutputState);
  const Tensor& c_prev = t.Input(node, in::kCellState);
  const Tensor& h = t.Output(node, 0);
  // Decides who owns the name of h. If h leaves the partition, the OUTPUT layer added at the end
  // takes it and the projection becomes "<h>_compute"; otherwise the projection keeps it, so that
  // layers reading h find it.
  const bool h_leaves = t.IsPartitionOutput(node.outputs[0]);

  LstmStep step;
  step.output_name = h.name;
  step.prefix = x.name;
  step.cells = static_cast<int32_t>(ElementCount(c_prev));
  step.outputs = static_cast<int32_t>(ElementCount(h_prev));
  // A rank 2 input is one step; otherwise the first dimension counts steps. {1, 1, 8} gives 1,
  // while {5, 1, 8} gives 5 and fails the check in Build.
  step.steps = x.rank() == 2 ? 1 : x.dims[0];
  // The forget gate's coefficients decide for all gates.
  step.layer_norm = state.input(node, in::kForgetLayerNorm) != nullptr;
  step.projection = h_leaves ? absl::StrCat(h.name, "_compute") : h.name;
  step.new_cell_state = absl::StrCat(c_prev.name, "_output");
  // The states live in variables: inputs of the partition's layer model.
  t.AddVariableInputLayer(node, in::kOutputState);
  t.AddVariableInputLayer(node, in::kCellState);
  step.input = t.AddConstantInputLayer(node, in::kInput);
  step.output_state = h_prev.name;
  step.cell_state = c_prev.name;
  // Has to run before DecomposeLstm, which stops on a missing type.
  FillLstmTypes(state, node, step);
  for (int gate = 0; gate < 4; ++gate) {
    step.coefficients[gate] =
        LayerNormCoefficientsAsFloat(state, node, in::kInputLayerNorm + gate);
  }

  std::vector<LayerProto> layers = DecomposeLstm(step);
  // All eight product slots, the input side of each gate before the recurrent side.
  for (int slot_number :
       {slot::kInputToInput, slot::kInputToForget, slot::kInputToCell,
        slot::kInputToOutput, slot::kRecurrentToInput, slot::kRecurrentToForget,
        slot::kRecurrentToCell, slot::kRecurrentToOutput}) {
    AttachLstmGateWeights(t, node, step.prefix, slot_number, step.layer_norm,
                          layers);
  }
  constexpr int kNorms[4] = {slot::kInputGateNorm, slot::kForgetGateNorm,
                             slot::kCellStateNorm, slot::kOutputGateNorm};
  // Does nothing for a step without layer normalisation, as its layers hold no rescaling.
  for (int gate = 0; gate < 4; ++gate) {
    AddLayerNormGateBias(t, node, step.prefix, kNorms[gate],
                         step.coefficients[gate], layers);
  }
  const std::string h_output = LstmLayerName(step.prefix, slot::kHOutput);
  const std::string c_output = LstmLayerName(step.prefix, slot::kCOutput);
  // Completes the layers not covered by the gates: the projection gets its constants and the two
  // state outputs get their host types, 8-bit for h and 16-bit for c.
  for (LayerProto& layer : layers) {
    if (layer.name() == step.projection) {
      t.SetFullyConnectedWeights(t.Input(node, in::kProjectionWeights),
                                 /*gate=*/false, layer);
      t.AddBiasConstant(t.Input(node, in::kProjectionBias), /*gate=*/false,
                        layer);
    }
    if (KindOf(layer) != layer_kind::kOutput) continue;
    if (layer.name() == h_output) {
      layer.set_host_data_type(model::SFIXED_INT8);
    } else if (layer.name() == c_output) {
      layer.set_host_data_type(model::SFIXED_INT16);
    } else {
      Fatal(absl::StrFormat("Unexpected LSTM output \"%s\".", layer.name()));
    }
  }
  // `layers` is moved from here on. Later references go through the returned map, keyed by the
  // names used above.
  const absl::flat_hash_map<std::string, std::string> added =
      t.AddLayers(std::move(layers));
  // h then leaves twice, as the operator's output and as the new recurrent state, both read from
  // the projection.
  if (h_leaves) {
    LayerProto output =
        model::MakeOutputLayer(h.name, step.outputs, added.at(step.projection));
    output.set_host_data_type(model::SFIXED_INT8);
    t.AddLayer(output);
  }
  // The new states leave in the order the model lists their variables.
  const int h_index = node.inputs[in::kOutputState];
  const int c_index = node.inputs[in::kCellState];
  // The first of the two states found decides the order of both, and the break keeps them from
  // being listed again. If c_prev is listed before h_prev, c's output name is added first.
  for (int variable : state.variable_tensors()) {
    if (variable != h_index && variable != c_index) continue;
    const bool h_first = variable == h_index;
    t.model().add_output_layer_names(added.at(h_first ? h_output : c_output));
    t.model().add_output_layer_names(added.at(h_first ? c_output : h_output));
    break;
  }
}

void TranslateLstm(PartitionTranslator& t, const Node& node, int version,
                   int32_t /*builtin_code*/) {
  const ConverterState& state = t.state();
  // A node that fails the check for its own version is not tried as the other kernel; it ends in
  // the fatal branch.
  if (version == 2 &&
      CheckBasicLstmSupport(state, node) == support_code::kSupported) {
    TranslateBasicLstm(t, node);
  } else if (version == 1 &&
             CheckFullLstmSupport(state, node) == support_code::kSupported) {
    TranslateFullLstm(t, node);
  } else {
    Fatal(absl::StrFormat("An LSTM of version %d that is not supported.",
                          version));
  }
}

}  // namespace korvex::frontend
