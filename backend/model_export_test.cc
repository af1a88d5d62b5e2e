/*
 * Checks how the export renumbers, shapes and types a graph's constants, using one small graph of
 * six layers. SmallGraph builds a source model whose constant tensors stand in a different order
 * from the one the export must give, so an index copied over unchanged makes a test fail. Its
 * arguments choose whether the constants are loaded, how many values the fully-connected layer has
 * and which parameter type it uses. Several tests compare whole models through deterministic
 * serialisation, which also catches a difference in a field they do not name.
 */
#include "backend/model_export.h"

#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "model/builders/compute_layer_builders.h"
#include "model/builders/data_layer_builders.h"
#include "model/builders/tensor_type_builders.h"
#include "support/deterministic_bytes.h"

namespace korvex {
namespace {

using ::testing::ElementsAre;
using ::testing::ExitedWithCode;

// One scale and one zero point, so the whole tensor shares them instead of having a pair for each
// channel.
model::TensorTypeProto Uint8Type(double scale, int32_t zero_point) {
  return model::MakeTensorTypeFromScalesChecked(model::UFIXED_INT8, {scale},
                                                {zero_point});
}

// The caller must keep the bytes in step with the shape: {3, 3, 3, 1} of a one-byte type goes with
// 27 bytes.
void AddConstant(model::ModelProto& model, int data_type,
                 std::vector<int32_t> shape, const std::string& bytes) {
  model::ConstantTensorProto& constant = *model.add_constant_tensors();
  constant.mutable_tensor_type()->set_data_type(
      static_cast<model::DataType>(data_type));
  for (int32_t dim : shape) constant.mutable_tensor_type()->add_shape(dim);
  constant.set_data(bytes);
}

// Copies the values in the machine's own byte order, four bytes each, so {1, 2, 3} gives 12 bytes.
std::string Int32Bytes(const std::vector<int32_t>& values) {
  std::string bytes(values.size() * 4, '\0');
  std::memcpy(bytes.data(), values.data(), bytes.size());
  return bytes;
}

// in (1, 4, 4, 3) -> depthwise 3x3 -> fully connected 2, plus a constant
// concatenated in front of the input; constants are loaded when `load`.
std::unique_ptr<LayerGraph> SmallGraph(bool load, int fc_values = 2,
                                       int parameter_data_type = 0) {
  ModelBuilder builder;
  model::ModelProto& model = builder.mutable_model();
  model.set_name("model");
  model.add_reserved_values_3(3);
  model.add_reserved_values_4(4);
  // Together with the reserved values above, this gives the test with nothing stored something
  // that a careless copy would lose.
  model.mutable_unknown_fields()->append("\xc0\x0c\x01");
  // 0: depthwise weights, 1: depthwise values, 2: FC weights, 3: FC values,
  // 4: constant data.
  AddConstant(model, 0, {3, 3, 3, 1}, std::string(27, '\x05'));
  AddConstant(model, 2, {3}, Int32Bytes({1, 2, 3}));
  // One byte for each pair of 2 outputs and 48 flattened inputs: 2 * 48 = 96.
  AddConstant(model, 0, {2, 1, 1, 48}, std::string(96, '\x07'));
  // The default of 2 matches the fully-connected output depth; 1 gives the single-value form, and
  // the byte count follows.
  AddConstant(model, 2, {fc_values},
              Int32Bytes(std::vector<int32_t>(fc_values, 9)));
  AddConstant(model, 0, {1, 4, 4, 3}, std::string(48, '\x01'));

  builder.AddLayer(
      model::MakeInputLayerFromExtents("in", Uint8Type(0.5, 0), 4, 4, 3));
  model::LayerProto constant =
      model::MakeConstantLayerFromExtents("k", Uint8Type(0.5, 0), 4, 4, 3);
  // The constant layer comes second but uses the last tensor, so the export has to change this 4
  // to 0.
  constant.set_parameter_index(4);
  builder.AddLayer(constant);
  builder.AddLayer(model::MakeVectorLayerForActivationKind(
      "sum", Uint8Type(1.0, 0), model::VectorLayerParameters::ADD, model::NONE,
      std::vector<std::string>{"in", "k"}));
  model::TensorTypeProto dw_parameters = Uint8Type(0.25, 7);
  model::LayerProto depthwise = model::MakeDepthwiseConvolutionLayerDefault(
      "dw", dw_parameters, Uint8Type(1.0, 0), model::NONE, model::SAME,
      model::KernelAndStrides{3, 3, 1, 1}, 1, "sum");
  depthwise.set_parameter_index(0);
  depthwise.set_bias_index(1);
  builder.AddLayer(depthwise);
  // The -1 leaves the last extent to be worked out. SAME padding with stride 1 keeps 4 x 4 and the
  // multiplier of 1 keeps depth 3, so it becomes 48.
  builder.AddLayer(model::MakeReshapeLayer("flat", 1, 1, 1, -1, "dw"));
  model::TensorTypeProto fc_parameters = Uint8Type(0.125, 3);
  // Changes the type on the layer alone. The source value tensor stays a 32-bit integer one, so a
  // floating-point result can come only from the layer's parameter type.
  fc_parameters.set_data_type(
      static_cast<model::DataType>(parameter_data_type));
  // A replaced type goes without the scale and zero point that Uint8Type filled in.
  if (parameter_data_type != 0) fc_parameters.clear_quantization();
  model::LayerProto fc = model::MakeFullyConnectedLayerDefault(
      "fc", fc_parameters, Uint8Type(1.0, 0), model::NONE, 2, "flat");
  fc.set_parameter_index(2);
  fc.set_bias_index(3);
  builder.AddLayer(fc);
  builder.AddInputName("in");
  builder.AddOutputName("fc");
  std::unique_ptr<LayerGraph> graph = BuildLayerGraph(builder);
  // Loading fills the store that the export reads; unloaded graphs serve the test with nothing
  // stored.
  if (load) graph->LoadConstants();
  return graph;
}

TEST(ExportModelWithConstantsTest, WeightsFirstThenValueListsInLayerOrder) {
  const std::unique_ptr<LayerGraph> graph = SmallGraph(true);
  const model::ModelProto exported = ExportModelWithConstants(*graph);
  // Asserted, not just expected, because the lines below index up to tensor 4.
  ASSERT_EQ(exported.constant_tensors_size(), 5);
  // Weights: the constant, the depthwise filter, the fully-connected matrix.
  const model::LayerProto& k = exported.layers(1);
  const model::LayerProto& dw = exported.layers(3);
  const model::LayerProto& fc = exported.layers(5);
  EXPECT_EQ(k.parameter_index(), 0);
  EXPECT_EQ(dw.parameter_index(), 1);
  EXPECT_EQ(fc.parameter_index(), 2);
  EXPECT_EQ(dw.bias_index(), 3);
  EXPECT_EQ(fc.bias_index(), 4);
  // A constant takes its four sizes from its own region.
  EXPECT_THAT(exported.constant_tensors(0).tensor_type().shape(),
              ElementsAre(1, 4, 4, 3));
  // Depthwise weights end in 1; other kinds in the input depth.
  EXPECT_THAT(exported.constant_tensors(1).tensor_type().shape(),
              ElementsAre(3, 3, 3, 1));
  EXPECT_THAT(exported.constant_tensors(2).tensor_type().shape(),
              ElementsAre(2, 1, 1, 48));
  EXPECT_EQ(exported.constant_tensors(1).data(), std::string(27, '\x05'));
  // Zero points as stored, no value counts.
  const model::QuantizationProto& q =
      exported.constant_tensors(2).tensor_type().quantization(0);
  EXPECT_EQ(q.zero_point(), 3);
  EXPECT_EQ(q.scale(), 0.125);
  EXPECT_FALSE(q.has_num_fxp_values());
  // Value lists: 32-bit integers of the output depth.
  const model::ConstantTensorProto& values = exported.constant_tensors(4);
  EXPECT_EQ(values.tensor_type().data_type(), model::SFIXED_INT32);
  EXPECT_THAT(values.tensor_type().shape(), ElementsAre(2));
  EXPECT_EQ(values.data(), Int32Bytes({9, 9}));
}

TEST(ExportModelWithConstantsTest, OneValueListsAndFloatParameters) {
  // A single value exports shape [1] whatever the depth; a floating-point
  // parameter type makes its value list floating-point too.
  const std::unique_ptr<LayerGraph> graph =
      SmallGraph(true, /*fc_values=*/1, /*parameter_data_type=*/5);
  const model::ModelProto exported = ExportModelWithConstants(*graph);
  // Looked up through the layer's exported index, so the test does not depend on where the list is
  // placed.
  const model::ConstantTensorProto& values =
      exported.constant_tensors(exported.layers(5).bias_index());
  EXPECT_THAT(values.tensor_type().shape(), ElementsAre(1));
  EXPECT_EQ(values.tensor_type().data_type(), model::FLOAT32);
}

TEST(ExportModelWithConstantsTest, NothingStoredGivesTheModelWithoutConstants) {
  // Every other part of the model is kept, fields this build does not know
  // among them.
  const std::unique_ptr<LayerGraph> graph = SmallGraph(false);
  // These assertions keep the comparison meaningful: had the graph's model already lost the parts,
  // both sides would lack them and still agree.
  ASSERT_GT(graph->model().constant_tensors_size(), 0);
  ASSERT_EQ(graph->model().reserved_values_4_size(), 1);
  ASSERT_EQ(graph->model().input_layer_names_size(), 1);
  ASSERT_FALSE(graph->model().unknown_fields().empty());
  // Only the tensors are removed, so the layers' indexes are expected to stay as they were even
  // though nothing is left for them to point at.
  model::ModelProto expected = graph->model();
  expected.clear_constant_tensors();
  const model::ModelProto exported = ExportModelWithConstants(*graph);
  EXPECT_EQ(SerializeDeterministically(exported),
            SerializeDeterministically(expected));
}

// Each side builds its own graph, so equal bytes cannot come from shared objects.
TEST(ExportModelWithConstantsTest, EqualGraphsGiveEqualBytes) {
  EXPECT_EQ(
      SerializeDeterministically(ExportModelWithConstants(*SmallGraph(true))),
      SerializeDeterministically(ExportModelWithConstants(*SmallGraph(true))));
  // The graphs differ only in the fully-connected value list, shape [2] with 8 bytes against shape
  // [1] with 4.
  EXPECT_NE(
      SerializeDeterministically(ExportModelWithConstants(*SmallGraph(true))),
      SerializeDeterministically(
          ExportModelWithConstants(*SmallGraph(true, 1))));
}

// The data given apart, put back in their order, make the whole export.
TEST(ExportModelWithConstantsTest, DataApartAreTheConstantsInOrder) {
  const std::unique_ptr<LayerGraph> graph = SmallGraph(true);
  std::vector<std::string> data;
  // Each view is copied into a string, so the collected data does not depend on the store's
  // memory.
  model::ModelProto apart = ExportModelWithConstantDataApart(
      *graph, [&](absl::string_view bytes) { data.emplace_back(bytes); });
  // Must hold before the loop, which uses one index for both sequences.
  ASSERT_EQ(static_cast<int>(data.size()), apart.constant_tensors_size());
  for (int i = 0; i < apart.constant_tensors_size(); ++i) {
    EXPECT_TRUE(apart.constant_tensors(i).data().empty());
    apart.mutable_constant_tensors(i)->set_data(data[i]);
  }
  EXPECT_EQ(SerializeDeterministically(apart),
            SerializeDeterministically(ExportModelWithConstants(*graph)));
}

TEST(ExportModelWithConstantsDeathTest, ValueListOfTheWrongLength) {
  // Three values for an output depth of two.
  const std::unique_ptr<LayerGraph> graph = SmallGraph(true);
  const Layer& fc = graph->LayerByName("fc");
  // Stored under the key the layer already uses, so the export meets the list on its usual path.
  fc.parameter_store()->InsertValueList(fc.int_values_key(), {1, 2, 3});
  // The process must exit with status 1; the empty pattern accepts whatever message it prints.
  EXPECT_EXIT(ExportModelWithConstants(*graph), ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex
