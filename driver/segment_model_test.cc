/*
 * Tests that cut single operators out of small models and read the pieces back. Models come from
 * frontend::test_models or from a tflite::ModelBuilder, pass through Load, and go to
 * SegmentationGraphOf or BuildSegmentModel. The resulting segment bytes are unpacked into schema
 * objects, so that the tests can compare tensor, buffer and operator code numbers with what
 * renumbering from zero should give.
 */
#include "driver/segment_model.h"

#include <memory>

#include "frontend/model_interpreter.h"
#include "frontend/test_models.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tflite/model_builder.h"

namespace korvex::driver {
namespace {

using ::testing::ElementsAre;
namespace schema = tflite::schema;

// Goes through the verifying load, so a malformed test model fails here, at value(), and not later
// inside the function under test.
std::unique_ptr<tflite::FlatBufferModel> Load(const std::string& bytes) {
  return tflite::FlatBufferModel::VerifyAndBuildFromBuffer(bytes).value();
}

// The sizes add up per operator: 216 + 32 = 248 bytes for the first convolution and 576 + 32 = 608
// for the second.
TEST(SegmentationGraphOfTest, OperatorsInputsAndConstants) {
  const std::string bytes = frontend::test_models::ConvChain(2);
  // The loaded model is a temporary that is destroyed at the end of this statement, so the graph
  // is read after its model is gone.
  const SegmentationGraph graph = SegmentationGraphOf(*Load(bytes)).value();
  ASSERT_EQ(graph.operators.size(), 2u);
  EXPECT_THAT(graph.inputs, ElementsAre(0));
  const auto& conv1 = graph.operators[0];
  ASSERT_EQ(conv1.inputs.size(), 3u);
  // Input 0 is the data flowing through the chain. It has no constant bytes, which is different
  // from a constant of size zero.
  EXPECT_FALSE(graph.constant_bytes[conv1.inputs[0]].has_value());
  EXPECT_EQ(graph.constant_bytes[conv1.inputs[1]], 216);
  EXPECT_EQ(graph.constant_bytes[conv1.inputs[2]], 32);
  EXPECT_THAT(OperatorParameterSizes(graph).value(), ElementsAre(248, 608));
}

// Cuts the middle operator out of three, so its data input and its output are both tensors that
// neighbouring operators share in the source model.
TEST(BuildSegmentModelTest, OneOperatorWithItsConstants) {
  const std::string bytes = frontend::test_models::ConvChain(3);
  const auto model = Load(bytes);
  const auto& source_ops = *model->GetModel()->subgraphs()->Get(0)->operators();
  // Taken from the source model because BuildSegmentModel expects source tensor numbers; the
  // numbers checked further down are those of the segment.
  const int32_t in = source_ops.Get(1)->inputs()->Get(0);
  const int32_t out = source_ops.Get(1)->outputs()->Get(0);
  const std::string segment =
      BuildSegmentModel(*model, {1}, {in}, {out}).value();

  // The segment loads through the verified load and is a model of its own.
  absl::StatusOr<frontend::LoadedModel> loaded =
      frontend::BuildInterpreterForModelCheck(segment);
  ASSERT_TRUE(loaded.ok()) << loaded.status();
  // UnPack returns an object that the caller owns, hence the unique_ptr.
  std::unique_ptr<schema::ModelT> unpacked(
      schema::GetModel(segment.data())->UnPack());
  // Buffer 0 is the empty one, followed by one buffer for each of the two constants: 576 and 32
  // bytes. The constants of the other two convolutions must not come along.
  EXPECT_EQ(unpacked->buffers.size(), 3u);
  EXPECT_TRUE(unpacked->buffers[0]->data.empty());
  EXPECT_EQ(unpacked->buffers[1]->data.size(), 576u);
  EXPECT_EQ(unpacked->buffers[2]->data.size(), 32u);
  ASSERT_EQ(unpacked->subgraphs.size(), 1u);
  const schema::SubGraphT& subgraph = *unpacked->subgraphs[0];
  // Four tensors remain: the data input, two constants and the output. Ascending source order puts
  // "conv1", the output of the operator before, at 0 and "conv2" at 3.
  ASSERT_EQ(subgraph.tensors.size(), 4u);
  EXPECT_EQ(subgraph.tensors[0]->name, "conv1");
  EXPECT_EQ(subgraph.tensors[3]->name, "conv2");
  EXPECT_THAT(subgraph.inputs, ElementsAre(0));
  EXPECT_THAT(subgraph.outputs, ElementsAre(3));
  ASSERT_EQ(subgraph.operators.size(), 1u);
  EXPECT_EQ(subgraph.operators[0]->opcode_index, 0u);
  // The operator's own references must be renumbered together with the tensor list, or it would
  // point at tensors of the source model.
  EXPECT_THAT(subgraph.operators[0]->inputs, ElementsAre(0, 1, 2));
  EXPECT_EQ(unpacked->operator_codes.size(), 1u);
  EXPECT_EQ(unpacked->version, 3u);
}

TEST(BuildSegmentModelTest, EachSegmentNumbersItsOwnCodes) {
  // CONV_2D, then MAX_POOL_2D: a segment of the pool alone has it as code 0.
  const std::string bytes = frontend::test_models::ConvNet(8, 8);
  const auto model = Load(bytes);
  const auto& ops = *model->GetModel()->subgraphs()->Get(0)->operators();
  // Guards the test itself: if the pool already had code 0 in the source, the check for code 0
  // below would pass without any renumbering.
  ASSERT_NE(ops.Get(2)->opcode_index(), 0u);
  const std::string pool =
      BuildSegmentModel(*model, {2}, {ops.Get(2)->inputs()->Get(0)},
                        {ops.Get(2)->outputs()->Get(0)})
          .value();
  std::unique_ptr<schema::ModelT> unpacked(
      schema::GetModel(pool.data())->UnPack());
  ASSERT_EQ(unpacked->operator_codes.size(), 1u);
  EXPECT_EQ(unpacked->operator_codes[0]->builtin_code,
            schema::BuiltinOperator::MAX_POOL_2D);
  EXPECT_EQ(unpacked->subgraphs[0]->operators[0]->opcode_index, 0u);
  // Only the empty buffer 0: the pool has no constants.
  EXPECT_EQ(unpacked->buffers.size(), 1u);
}

// The output of operator 1 is offered as an input of a segment that holds just operator 0. Nothing
// in that segment refers to it, so the input list shrinks from two tensors to one.
TEST(BuildSegmentModelTest, BoundaryTensorsTheSegmentDoesNotUseAreLeftOut) {
  const std::string bytes = frontend::test_models::ConvChain(2);
  const auto model = Load(bytes);
  const auto& ops = *model->GetModel()->subgraphs()->Get(0)->operators();
  const int32_t unrelated = ops.Get(1)->outputs()->Get(0);
  const std::string segment = BuildSegmentModel(*model, {0}, {0, unrelated},
                                                {ops.Get(0)->outputs()->Get(0)})
                                  .value();
  std::unique_ptr<schema::ModelT> unpacked(
      schema::GetModel(segment.data())->UnPack());
  EXPECT_THAT(unpacked->subgraphs[0]->inputs, ElementsAre(0));
}

// The names and the scratch tensors of the operators go with the segment.
TEST(BuildSegmentModelTest, KeepsNamesAndIntermediates) {
  // Tensors are added in the order input, o, a, b, and the segment uses all four, so their numbers
  // stay 0 to 3.
  tflite::ModelBuilder builder;
  const int input = builder.AddInput(schema::TensorType::INT8, {1, 4}, "input");
  const int output = builder.AddTensor(schema::TensorType::INT8, {1, 4}, "o");
  const int scratch_a = builder.AddTensor(schema::TensorType::INT8, {4}, "a");
  const int scratch_b = builder.AddTensor(schema::TensorType::INT8, {4}, "b");
  builder.AddOperator(schema::BuiltinOperator::RELU, {input}, {output});
  builder.AddOutput(output);
  builder.model().description = "converted";
  builder.model().subgraphs[0]->name = "net";
  // The scratch tensors appear neither among the operator's inputs and outputs nor among the
  // boundary tensors. This list is the one place that can bring them into the segment.
  builder.model().subgraphs[0]->operators[0]->intermediates = {scratch_a,
                                                               scratch_b};
  const std::string bytes = builder.Build();
  const std::string segment =
      BuildSegmentModel(*Load(bytes), {0}, {input}, {output}).value();
  std::unique_ptr<schema::ModelT> unpacked(
      schema::GetModel(segment.data())->UnPack());
  EXPECT_EQ(unpacked->description, "converted");
  const schema::SubGraphT& subgraph = *unpacked->subgraphs[0];
  EXPECT_EQ(subgraph.name, "net");
  ASSERT_EQ(subgraph.tensors.size(), 4u);
  // Had the intermediates been ignored when collecting used tensors, the segment would hold two
  // tensors and these indices would point past its end.
  EXPECT_THAT(subgraph.operators[0]->intermediates, ElementsAre(2, 3));
  EXPECT_EQ(subgraph.tensors[3]->name, "b");
}

TEST(BuildSegmentModelTest, ModelsWithSeveralSubgraphsAreRefused) {
  tflite::ModelBuilder builder;
  const int input = builder.AddInput(schema::TensorType::INT8, {1, 4}, "input");
  const int output = builder.AddTensor(schema::TensorType::INT8, {1, 4}, "o");
  builder.AddOperator(schema::BuiltinOperator::RELU, {input}, {output});
  // An empty second subgraph is enough, since the number of subgraphs alone decides. The model
  // still passes the verified load, so the errors below come from the two functions themselves.
  builder.model().subgraphs.push_back(std::make_unique<schema::SubGraphT>());
  const std::string bytes = builder.Build();
  const auto model = Load(bytes);
  EXPECT_FALSE(SegmentationGraphOf(*model).ok());
  EXPECT_FALSE(BuildSegmentModel(*model, {0}, {input}, {output}).ok());
}

}  // namespace
}  // namespace korvex::driver
