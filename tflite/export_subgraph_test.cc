/*
 * Splits a three-node model in a delegate, exports the partition from inside the delegate kernel's
 * init and loads the exported bytes as a model of their own. The export happens there because the
 * DelegateParams that describe the partition arrive as init's buffer. The checks after the
 * delegation read the reloaded graph, where tensors and nodes are numbered afresh from 0.
 */
#include "tflite/export_subgraph.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tflite/model_builder.h"
#include "tflite/test_util.h"

namespace korvex::tflite {
namespace {

using schema::BuiltinOperator;
using schema::TensorType;
using ::testing::ElementsAre;
using testing::Load;

TEST(ExportSubgraphToFlatbufferTest, WritesThePartitionAsAStandaloneModel) {
  // input -> TANH -> a -> CONV(filter, bias) -> b -> RELU -> output; the
  // partition is CONV and RELU.
  ModelBuilder builder;
  // The zero point is 1 so that the last check can tell stored quantization from a zero.
  const auto q = Quantization::PerTensor(0.25f, 1);
  const int input =
      builder.AddInput(TensorType::INT8, {1, 2, 2, 1}, "input", q);
  const int a = builder.AddTensor(TensorType::INT8, {1, 2, 2, 1}, "a", q);
  builder.AddOperator(BuiltinOperator::TANH, {input}, {a});
  const int filter = builder.AddConstant(TensorType::INT8, {1, 1, 1, 1},
                                         std::vector<uint8_t>{3}, "filter",
                                         Quantization::PerAxis({0.5f}, {0}, 0));
  const int bias =
      builder.AddInt32Constant({1}, std::vector<int32_t>{5}, "bias");
  const int b = builder.AddTensor(TensorType::INT8, {1, 2, 2, 1}, "b", q);
  builder.AddConv2D(a, filter, bias, b, 1, schema::Padding::SAME);
  const int output =
      builder.AddTensor(TensorType::INT8, {1, 2, 2, 1}, "output", q);
  builder.AddOperator(BuiltinOperator::RELU, {b}, {output});
  builder.AddOutput(output);
  auto loaded = Load(builder.Build());

  std::string exported;
  Delegate delegate;
  delegate.Prepare = [&](Context* context, Delegate* self) {
    Registration kernel;
    kernel.init = [&](Context* context, const char* buffer, size_t) -> void* {
      // The buffer holds a DelegateParams object in memory, not serialised options, so the length
      // goes unread.
      const auto& params = *reinterpret_cast<const DelegateParams*>(buffer);
      std::vector<int> runtime_inputs;
      for (int tensor : params.input_tensors) {
        // Constants are left out of the graph inputs: filter and bias are to be written with their
        // data, which leaves a as the one runtime input.
        if (!context->tensor(tensor)->is_constant()) {
          runtime_inputs.push_back(tensor);
        }
      }
      exported =
          ExportSubgraphToFlatbuffer(context, params, runtime_inputs).value();
      return nullptr;
    };
    // Nodes are numbered in the order they were added: TANH is 0, CONV_2D 1 and RELU 2.
    return context->ReplaceNodeSubsetsWithDelegateKernels(kernel, {1, 2}, self);
  };
  ASSERT_TRUE(loaded->interpreter->ModifyGraphWithDelegate(&delegate).ok());

  auto partition = Load(exported);
  Interpreter& interpreter = *partition->interpreter;
  // The source model has six tensors; input is read by TANH alone, so it is dropped and a moves
  // from index 1 to 0.
  ASSERT_EQ(interpreter.tensors_size(), 5u);
  std::vector<std::string> names;
  for (size_t i = 0; i < interpreter.tensors_size(); ++i) {
    names.push_back(interpreter.tensor(i)->name);
  }
  EXPECT_THAT(names, ElementsAre("a", "filter", "bias", "b", "output"));
  EXPECT_THAT(interpreter.inputs(), ElementsAre(0));
  EXPECT_THAT(interpreter.outputs(), ElementsAre(4));
  ASSERT_EQ(interpreter.execution_plan().size(), 2u);
  const auto& [conv, conv_registration] = *interpreter.node_and_registration(0);
  EXPECT_EQ(conv_registration.builtin_code,
            static_cast<int32_t>(BuiltinOperator::CONV_2D));
  EXPECT_THAT(conv.inputs, ElementsAre(0, 1, 2));
  EXPECT_EQ(conv.BuiltinOptionsOrDefault<schema::Conv2DOptions>().padding(),
            schema::Padding::SAME);
  EXPECT_EQ(interpreter.tensor(1)->data[0], 3);
  EXPECT_EQ(interpreter.tensor(0)->params.zero_point, 1);
}

}  // namespace
}  // namespace korvex::tflite
