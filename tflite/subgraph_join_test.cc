/*
 * Joins small models made with ModelBuilder, unpacks the result and checks operator codes,
 * constants and subgraph count. One helper gives a model with a constant, the other a model with
 * two different operators, so that both sharing and separation can be seen. A last test covers
 * input that must be refused.
 */
#include "tflite/subgraph_join.h"

#include <string>
#include <vector>

#include "gtest/gtest.h"
#include "tflite/model_builder.h"
#include "tflite/schema_generated.h"

namespace korvex::tflite {
namespace {

using schema::BuiltinOperator;
using schema::TensorType;

// One ADD of a constant to itself; `value` fills the constant.
std::string AddOfConstant(uint8_t value) {
  ModelBuilder b;
  // Parentheses matter: this is four bytes of value, while braces would give the two elements 4
  // and value.
  const std::vector<uint8_t> data(4, value);
  // Added first, so it is tensor 0 of the subgraph, where the join test looks for it.
  const int c = b.AddConstant(TensorType::INT8, {1, 4}, data, "c",
                              Quantization::PerTensor(0.5f, 0));
  const int out = b.AddTensor(TensorType::INT8, {1, 4}, "out",
                              Quantization::PerTensor(0.5f, 0));
  b.AddAdd(c, c, out);
  b.AddOutput(out);
  return b.Build();
}

// A model of one RESHAPE and one ADD.
std::string ReshapeThenAdd() {
  ModelBuilder b;
  const int in = b.AddInput(TensorType::INT8, {1, 4}, "in",
                            Quantization::PerTensor(0.5f, 0));
  const int r = b.AddTensor(TensorType::INT8, {1, 4}, "r",
                            Quantization::PerTensor(0.5f, 0));
  // RESHAPE comes before ADD, so in a joined model the ADD of a later part has to be renumbered
  // from code 0 to code 1.
  b.AddReshape(in, r, {1, 4});
  const int out = b.AddTensor(TensorType::INT8, {1, 4}, "out",
                              Quantization::PerTensor(0.5f, 0));
  b.AddAdd(r, r, out);
  b.AddOutput(out);
  return b.Build();
}

TEST(JoinSubgraphModelsTest, SubgraphsKeepTheirIndicesCodesAndConstants) {
  absl::StatusOr<std::string> joined = JoinSubgraphModels(
      {ReshapeThenAdd(), AddOfConstant(7), AddOfConstant(9)});
  ASSERT_TRUE(joined.ok()) << joined.status();
  std::unique_ptr<schema::ModelT> model(
      schema::GetModel(joined->data())->UnPack());
  ASSERT_EQ(model->subgraphs.size(), 3u);
  // RESHAPE and ADD: the ADDs of the later subgraphs share the first's code.
  ASSERT_EQ(model->operator_codes.size(), 2u);
  // Starts at 1 because subgraph 0 is the reshape model, which has no such constant.
  for (size_t s = 1; s < 3; ++s) {
    const schema::SubGraphT& subgraph = *model->subgraphs[s];
    ASSERT_EQ(subgraph.operators.size(), 1u);
    EXPECT_EQ(model->operator_codes[subgraph.operators[0]->opcode_index]
                  ->builtin_code,
              BuiltinOperator::ADD);
    // Each constant kept its own data.
    const schema::TensorT& constant = *subgraph.tensors[0];
    // Buffer 0 is the shared empty one, so a constant that landed there would have lost its data.
    ASSERT_NE(constant.buffer, 0u);
    EXPECT_EQ(model->buffers[constant.buffer]->data,
              std::vector<uint8_t>(4, s == 1 ? 7 : 9));
  }
}

TEST(JoinSubgraphModelsTest, RefusesWhatItCannotJoin) {
  EXPECT_FALSE(JoinSubgraphModels({}).ok());
  EXPECT_FALSE(JoinSubgraphModels({ReshapeThenAdd(), "not a model"}).ok());
  // Joining two models gives a valid model with two subgraphs, which is refused as an input even
  // when it is the only one in the list.
  const std::string two =
      *JoinSubgraphModels({ReshapeThenAdd(), ReshapeThenAdd()});
  EXPECT_FALSE(JoinSubgraphModels({two}).ok());
}

}  // namespace
}  // namespace korvex::tflite
