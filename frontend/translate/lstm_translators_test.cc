/*
 * Translates small LSTM models and checks the resulting layer models for layer order, wiring,
 * activation functions, output types, host types and constant data. BasicLstm and FullLstm build
 * the input graphs, with flags for variants such as a constant state, layer normalisation or a
 * consumer of the output. Helper functions rebuild the expected step names independently of the
 * translator, so a renamed or reordered layer shows up as a mismatch. The last test carries the
 * same fixtures through selection, the converter pipeline and the model transformer.
 */
#include "frontend/translate/lstm_translators.h"

#include <cstring>
#include <string>
#include <vector>

#include "config/chip_config_loader.h"
#include "config/default_compiler_options.h"
#include "frontend/lstm_test_models.h"
#include "frontend/op_support_code.h"
#include "frontend/test_graphs.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/activation_function.h"
#include "model/builders/tensor_type_builders.h"
#include "model/layers/layer_kinds.h"
#include "transform/model_transformer.h"

namespace korvex::frontend {
namespace {

namespace k = layer_kind;
using lstm_test_models::BasicLstm;
using lstm_test_models::FullLstm;
using model::LayerProto;
using model::ModelProto;
using test_graphs::Int32Data;
using test_graphs::LayerNamesOf;
using test_graphs::LayerOf;
using test_graphs::TranslateOne;
using ::testing::Each;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Copies the repeated field into plain strings for the matchers.
std::vector<std::string> Inputs(const LayerProto& layer) {
  return {layer.input_layers().begin(), layer.input_layers().end()};
}

// Reads the function of a VECTOR layer. The basic cell's gate layers hold theirs in actv_function
// instead, which the tests compare directly.
std::optional<model::LayerActivationFunction> VectorActivation(
    const LayerProto& layer) {
  return model::ActivationKindOf(layer.vector().flexible_activation_function());
}

// The quantization a range gives 16-bit data.
bool HasRange(const LayerProto& layer, double lower, double upper) {
  // The expected scale comes from the same builder the translation uses, so exact comparison of
  // the floating-point values works.
  const model::TensorTypeProto expected =
      model::MakeTensorTypeForRange(model::UFIXED_INT16, lower, upper);
  // Data type and entry count are tested first, so quantization(0) is read only when there is
  // exactly one entry.
  const model::TensorTypeProto& type = layer.output_type();
  return type.data_type() == model::UFIXED_INT16 &&
         type.quantization_size() == 1 &&
         type.quantization(0).scale() == expected.quantization(0).scale() &&
         type.quantization(0).zero_point() ==
             expected.quantization(0).zero_point();
}

// The basic cell lists its gates as i, g, f, o, unlike the full step, which goes i, f, g, o.
TEST(BasicLstmTest, CellLayersInOrderAfterTheStateInputs) {
  const ModelProto model = TranslateOne(BasicLstm().Build());
  EXPECT_THAT(LayerNamesOf(model),
              ElementsAre("x", "h_prev", "c_prev", "out_concat", "out_i",
                          "out_g", "out_f", "out_o", "out_i.g", "out_f.c",
                          "state", "out_tanh_c", "out"));
  // The states live in variables: they become inputs of the layer model.
  EXPECT_THAT(model.input_layer_names(), ElementsAre("x", "h_prev", "c_prev"));
  // One concatenation of x and h_prev feeds the gates, where the full step has separate products
  // for the two.
  EXPECT_THAT(Inputs(LayerOf(model, "out_concat")), ElementsAre("x", "h_prev"));
  EXPECT_THAT(Inputs(LayerOf(model, "out_f.c")),
              ElementsAre("out_f", "c_prev"));
  EXPECT_THAT(Inputs(LayerOf(model, "state")),
              ElementsAre("out_i.g", "out_f.c"));
  EXPECT_THAT(Inputs(LayerOf(model, "out")),
              ElementsAre("out_o", "out_tanh_c"));
}

// The three logistic gates must cover 0..1 and the candidate -1..1, all in unsigned 16-bit form.
TEST(BasicLstmTest, OnlyTheCandidateGateIsTanhAndOnlyTheStateIsSigned16) {
  const ModelProto model = TranslateOne(BasicLstm().Build());
  for (const char* gate : {"out_i", "out_f", "out_o"}) {
    const LayerProto& layer = LayerOf(model, gate);
    EXPECT_EQ(layer.actv_function(), model::LOGISTIC) << gate;
    EXPECT_TRUE(HasRange(layer, 0.0, 1.0)) << gate;
  }
  EXPECT_EQ(LayerOf(model, "out_g").actv_function(), model::TANH);
  EXPECT_TRUE(HasRange(LayerOf(model, "out_g"), -1.0, 1.0));
  EXPECT_EQ(VectorActivation(LayerOf(model, "out_tanh_c")), model::TANH);
  // Checks both directions at once: "state" must have a host type and every other layer that is
  // not an input must have none.
  for (const LayerProto& layer : model.layers()) {
    if (KindOf(layer) == k::kInput) continue;
    EXPECT_EQ(layer.has_host_data_type(), layer.name() == "state")
        << layer.name();
  }
  EXPECT_EQ(LayerOf(model, "state").host_data_type(), model::SFIXED_INT16);
}

TEST(BasicLstmTest, EachGateReadsItsQuarterOfWeightsAndBias) {
  // 16 cells over 8 + 16 inputs; weight row r holds the byte r.
  const ModelProto model = TranslateOne(BasicLstm().Build());
  const LayerProto& forget = LayerOf(model, "out_f");
  const model::ConstantTensorProto& weights =
      model.constant_tensors(forget.parameter_index());
  // With 16 cells per gate, row 32 is the start of the third quarter, so the forget gate owns rows
  // 32 to 47.
  EXPECT_EQ(weights.tensor_type().name(), "weights_32");
  // 16 outputs, one per cell, by 24 inputs, the 8 of x followed by the 16 of h_prev.
  EXPECT_THAT(weights.tensor_type().shape(), ElementsAre(16, 1, 1, 24));
  ASSERT_EQ(weights.data().size(), 16u * 24);
  for (int row = 0; row < 16; ++row) {
    // Looks at the first byte of each row: row 5 of the slice starts at byte 120 and must hold 37.
    EXPECT_EQ(weights.data()[row * 24], static_cast<char>(32 + row));
  }
  const model::ConstantTensorProto& bias =
      model.constant_tensors(forget.bias_index());
  EXPECT_EQ(bias.tensor_type().name(), "bias_32");
  // The gate's biases must be 32 to 47, the same quarter as its weights.
  std::vector<int32_t> expected(16);
  for (int i = 0; i < 16; ++i) expected[i] = 32 + i;
  EXPECT_THAT(Int32Data(bias), ElementsAreArray(expected));
}

TEST(BasicLstmTest, ConstantStateBecomesAConstantLayerInOffsetForm) {
  BasicLstm lstm;
  lstm.constant_state = true;
  const ModelProto model = TranslateOne(lstm.Build());
  // The names and their order equal those of the variable-state case; what changes is the kind of
  // c_prev.
  EXPECT_THAT(LayerNamesOf(model),
              ElementsAre("x", "h_prev", "c_prev", "out_concat", "out_i",
                          "out_g", "out_f", "out_o", "out_i.g", "out_f.c",
                          "state", "out_tanh_c", "out"));
  const LayerProto& state = LayerOf(model, "c_prev");
  EXPECT_EQ(KindOf(state), k::kConstant);
  // 3 as int16 is stored as 3 + 32768.
  const std::string& data =
      model.constant_tensors(state.parameter_index()).data();
  // 16 cells of two bytes each.
  ASSERT_EQ(data.size(), 32u);
  // 3 + 32768 is 0x8003, stored low byte first as 03 80.
  EXPECT_EQ(data.substr(0, 2), std::string("\x03\x80", 2));
  // The constant keeps the state's name, so the cell is wired as before.
  EXPECT_THAT(Inputs(LayerOf(model, "out_f.c")),
              ElementsAre("out_f", "c_prev"));
}

// Each gate gives 3 names, or 5 with layer normalisation, and 8 more surround them: 4 * 3 + 8 = 20
// or 4 * 5 + 8 = 28.
std::vector<std::string> FullStepNames(bool layer_norm,
                                       const std::string& projection) {
  std::vector<std::string> names;
  auto gate = [&](const char* input, const char* recurrent, const char* sum) {
    names.push_back(std::string("lstm_x_") + input);
    names.push_back(std::string("lstm_x_") + recurrent);
    names.push_back(std::string("lstm_x_") + sum);
    // The normalisation and the rescaling extend the sum's name, so each gate's block stays
    // contiguous.
    if (layer_norm) {
      names.push_back(std::string("lstm_x_") + sum + "_layer_norm");
      names.push_back(std::string("lstm_x_") + sum + "_layer_norm_logistic");
    }
  };
  gate("input_to_input", "recurrent_to_input", "i_basic");
  gate("input_to_forget", "recurrent_to_forget", "f_basic");
  gate("input_to_cell", "recurrent_to_cell", "g");
  // The cell state arithmetic sits between the blocks of g and o, as Build emits it before the
  // output gate.
  names.insert(names.end(), {"out_i.g", "out_f.c", "c_prev_output"});
  gate("input_to_output", "recurrent_to_output", "o_basic");
  names.insert(names.end(), {"out_tanh_c", "out_o.tanh_c", projection,
                             "lstm_x_c_output", "lstm_x_h_output"});
  return names;
}

// The layers of the step, without the partition's inputs and outputs.
std::vector<std::string> StepNames(const ModelProto& model) {
  std::vector<std::string> names;
  for (const LayerProto& layer : model.layers()) {
    // "out" is the OUTPUT layer when h leaves the partition. When h stays inside, "out" is the
    // projection, and a step layer is dropped from the list as well.
    if (KindOf(layer) == k::kInput || layer.name() == "out") continue;
    names.push_back(layer.name());
  }
  return names;
}

TEST(FullLstmTest, StepLayersWithAndWithoutLayerNorm) {
  FullLstm lstm;
  ModelProto model = TranslateOne(lstm.Build());
  std::vector<std::string> step = StepNames(model);
  // A separate count guards against a mistake shared by the helper and the translation.
  EXPECT_EQ(step.size(), 20u);
  EXPECT_THAT(step, ElementsAreArray(FullStepNames(false, "out_compute")));
  // The sums apply the gates' functions.
  EXPECT_EQ(VectorActivation(LayerOf(model, "lstm_x_i_basic")),
            model::LOGISTIC);
  EXPECT_EQ(VectorActivation(LayerOf(model, "lstm_x_f_basic")),
            model::LOGISTIC);
  EXPECT_EQ(VectorActivation(LayerOf(model, "lstm_x_g")), model::TANH);
  EXPECT_EQ(VectorActivation(LayerOf(model, "lstm_x_o_basic")),
            model::LOGISTIC);
  // The two sums of the same products take them in opposite order: f * c first for the new cell
  // state, i * g first for tanh(c). Both orders are pinned here.
  EXPECT_THAT(Inputs(LayerOf(model, "c_prev_output")),
              ElementsAre("out_f.c", "out_i.g"));
  EXPECT_THAT(Inputs(LayerOf(model, "out_tanh_c")),
              ElementsAre("out_i.g", "out_f.c"));
  EXPECT_THAT(Inputs(LayerOf(model, "out_f.c")),
              ElementsAre("lstm_x_f_basic", "c_prev"));
  EXPECT_THAT(Inputs(LayerOf(model, "out_i.g")),
              ElementsAre("lstm_x_i_basic", "lstm_x_g"));
  EXPECT_THAT(Inputs(LayerOf(model, "out_o.tanh_c")),
              ElementsAre("lstm_x_o_basic", "out_tanh_c"));
  EXPECT_EQ(VectorActivation(LayerOf(model, "out_tanh_c")), model::TANH);

  // The fixture is reused with one flag changed, so the differences below come from layer
  // normalisation alone.
  lstm.layer_norm = true;
  model = TranslateOne(lstm.Build());
  step = StepNames(model);
  EXPECT_EQ(step.size(), 28u);
  EXPECT_THAT(step, ElementsAreArray(FullStepNames(true, "out_compute")));
  // Named after the logistic gates, but the candidate applies tanh.
  const LayerProto& candidate = LayerOf(model, "lstm_x_g_layer_norm_logistic");
  // The function has moved from the sum to the rescaling layer, which is why the sum is expected
  // to have none.
  EXPECT_EQ(KindOf(candidate), k::kRescaling);
  EXPECT_EQ(
      model::ActivationKindOf(candidate.rescaling().activation_function()),
      model::TANH);
  // The unsigned 16-bit type is the builder's norm type, which it takes from the output gate's
  // norm slot.
  EXPECT_TRUE(HasRange(candidate, -1.0, 1.0));
  EXPECT_EQ(VectorActivation(LayerOf(model, "lstm_x_g")), model::NONE);
}

// Covers both namings of the projection: "out_compute" when h leaves the partition, and "out" when
// another operator inside consumes it.
TEST(FullLstmTest, ProjectionAndOutputsWhenTheOutputLeavesThePartition) {
  const ModelProto leaving = TranslateOne(FullLstm().Build());
  // The layer for h is added after the whole step, so it comes last in the model.
  const LayerProto& output = leaving.layers(leaving.layers_size() - 1);
  EXPECT_EQ(output.name(), "out");
  EXPECT_EQ(KindOf(output), k::kOutput);
  EXPECT_THAT(Inputs(output), ElementsAre("out_compute"));
  EXPECT_EQ(output.host_data_type(), model::SFIXED_INT8);
  // The recurrent copy of h has the same host type as the operator's output, since both read the
  // projection.
  EXPECT_EQ(LayerOf(leaving, "lstm_x_h_output").host_data_type(),
            model::SFIXED_INT8);
  EXPECT_EQ(LayerOf(leaving, "lstm_x_c_output").host_data_type(),
            model::SFIXED_INT16);
  EXPECT_THAT(leaving.input_layer_names(),
              ElementsAre("x", "h_prev", "c_prev"));
  // The states' names are appended at the end of the translation, so "out" precedes them.
  EXPECT_THAT(leaving.output_layer_names(),
              ElementsAre("out", "lstm_x_h_output", "lstm_x_c_output"));

  FullLstm inside;
  inside.consumer = true;
  const ModelProto model = TranslateOne(inside.Build());
  // A FULLY_CONNECTED layer under this name shows that the projection itself stands for h, with no
  // OUTPUT layer in between.
  EXPECT_EQ(KindOf(LayerOf(model, "out")), k::kFullyConnected);
  for (const LayerProto& layer : model.layers()) {
    EXPECT_NE(layer.name(), "out_compute");
  }
  // StepNames drops "out", here the projection, which leaves 19 step layers. The twentieth name
  // belongs to the rest of the model.
  EXPECT_THAT(StepNames(model).size(), 20u);
}

// Only the two state outputs swap places; "out" stays in front.
TEST(FullLstmTest, CellStateListedFirstLeavesFirst) {
  FullLstm lstm;
  lstm.cell_state_listed_first = true;
  EXPECT_THAT(TranslateOne(lstm.Build()).output_layer_names(),
              ElementsAre("out", "lstm_x_c_output", "lstm_x_h_output"));
}

// The bias must sit on one product of each gate, or the sum would add it twice.
TEST(FullLstmTest, BiasesOnInputProductsWithoutLayerNorm) {
  const ModelProto model = TranslateOne(FullLstm().Build());
  for (const char* gate : {"input", "forget", "cell", "output"}) {
    const LayerProto& input =
        LayerOf(model, std::string("lstm_x_input_to_") + gate);
    const LayerProto& recurrent =
        LayerOf(model, std::string("lstm_x_recurrent_to_") + gate);
    EXPECT_TRUE(input.has_parameter_index() && input.has_bias_index()) << gate;
    EXPECT_TRUE(recurrent.has_parameter_index()) << gate;
    EXPECT_FALSE(recurrent.has_bias_index()) << gate;
    // 16 cells by the 8 elements of x.
    EXPECT_THAT(
        model.constant_tensors(input.parameter_index()).tensor_type().shape(),
        ElementsAre(16, 1, 1, 8));
  }
  // The projection's biases keep their value of 1024, one for each of its 8 outputs; only gate
  // biases under layer normalisation are rescaled.
  const LayerProto& projection = LayerOf(model, "out_compute");
  EXPECT_THAT(Int32Data(model.constant_tensors(projection.bias_index())),
              ElementsAreArray(std::vector<int32_t>(8, 1024)));
}

TEST(FullLstmTest, LayerNormMovesRescaledBiasesToTheRescalings) {
  // Biases of 1024, coefficients of 0.5: 1024 * 2^-10 / 0.5 = 2.
  FullLstm lstm;
  lstm.layer_norm = true;
  const ModelProto model = TranslateOne(lstm.Build());
  // With layer normalisation the input products must carry no bias, otherwise it would be added
  // before the normalisation.
  for (const char* gate : {"input", "forget", "cell", "output"}) {
    EXPECT_FALSE(
        LayerOf(model, std::string("lstm_x_input_to_") + gate).has_bias_index())
        << gate;
  }
  // These names follow the sums, not the weight inputs, because the rescaling layers are named
  // after them.
  for (const char* sum : {"i_basic", "f_basic", "g", "o_basic"}) {
    const LayerProto& rescaling =
        LayerOf(model, std::string("lstm_x_") + sum + "_layer_norm_logistic");
    ASSERT_TRUE(rescaling.has_bias_index()) << sum;
    const model::ConstantTensorProto& bias =
        model.constant_tensors(rescaling.bias_index());
    EXPECT_EQ(bias.tensor_type().data_type(), model::SFIXED_INT32);
    // One value per cell, each 2 as worked out above.
    EXPECT_THAT(Int32Data(bias), ElementsAreArray(std::vector<int32_t>(16, 2)))
        << sum;
    // The coefficients themselves end up as the rescaling's factors per output.
    EXPECT_THAT(rescaling.rescaling().output_activation_per_z_out_scales(),
                Each(0.5f));
  }
}

// The first dimension of a rank 3 input counts time steps, so {1, 1, 8} must yield the same step
// as the rank 2 input.
TEST(FullLstmTest, RankThreeInputOfOneStep) {
  FullLstm lstm;
  lstm.input_shape = {1, 1, 8};
  EXPECT_THAT(StepNames(TranslateOne(lstm.Build())),
              ElementsAreArray(FullStepNames(false, "out_compute")));
}

// The shared models hold no LSTM, so these fixtures stand for them: each
// is selected whole, its partition builds into a layer graph and that graph
// goes through the converter pipeline and the model transformer.
TEST(LstmFixturesTest, SelectedTranslatedAndTransformed) {
  // Built from a separate fixture, so that the plain full model in the list stays without layer
  // normalisation.
  FullLstm normalised;
  normalised.layer_norm = true;
  // Layers: the cell or step with its inputs (and the output of a full
  // step's h).
  const std::vector<std::pair<std::string, int>> fixtures = {
      {BasicLstm().Build(), 13},
      {FullLstm().Build(), 3 + 20 + 1},
      {normalised.Build(), 3 + 28 + 1}};
  ModelCompileSpec model_spec = test_graphs::DirectSettings();
  *model_spec.mutable_chip_config() = LoadChipConfig(kFirstGenerationChipKind);
  // Takes a pointer to the chip configuration inside model_spec, so model_spec is declared first
  // and lives longer.
  const ModelTransformer transformer(
      &model_spec.chip_config(),
      DefaultCompilerOptionsForChip(model_spec.chip_config()));
  for (const auto& [bytes, layers] : fixtures) {
    // The layer counts 13, 24 and 32 differ, so a failure message tells which fixture it came
    // from.
    SCOPED_TRACE(layers);
    const test_graphs::Selection selection =
        test_graphs::Select(bytes, model_spec);
    // The LSTM is operator 0 and has to be both reported as supported and actually selected.
    EXPECT_EQ(test_graphs::CodeOf(selection, 0), support_code::kSupported);
    EXPECT_THAT(selection.selected, ElementsAre(0));
    const test_graphs::Translation translated =
        test_graphs::TranslateAll(bytes, model_spec);
    // Stops the test here, since front() on an empty list would be invalid.
    ASSERT_EQ(translated.graphs.size(), 1u);
    // First pass, without the converter pipeline, so the count covers just what the translation
    // emits.
    EXPECT_EQ(translated.graphs.front()->layers().size(),
              static_cast<size_t>(layers));

    // Second pass over the same bytes with the pipeline switched on. Its layer count is not
    // compared; the graph only has to get through the transformer.
    const test_graphs::Translation converted = test_graphs::TranslateAll(
        bytes, model_spec, /*converter_pipeline=*/true);
    ASSERT_EQ(converted.graphs.size(), 1u);
    const LayerGraph& partition = *converted.graphs.front();
    absl::StatusOr<std::unique_ptr<LayerGraph>> transformed =
        transformer.Transform(partition, partition.model().name());
    // The result may be dereferenced only if it holds a graph, so a failed transformation ends the
    // test and prints its status.
    ASSERT_TRUE(transformed.ok()) << transformed.status();
    // The stamp must be present on the new graph, which shows that the transformer marked its
    // result.
    EXPECT_EQ((*transformed)->stamps().count(kTransformedStamp), 1u);
  }
}

}  // namespace
}  // namespace korvex::frontend
