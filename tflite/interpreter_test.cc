/*
 * Exercises graph building on small models made with ModelBuilder: the resulting tensors, nodes
 * and plan, how custom operators meet their registrations, the failure for a missing builtin, and
 * the quantized dimension of rank-1 tensors through loading and writing. The first three tests
 * share GraphModel, whose tensor numbers follow the order of the Add calls, so the literal indexes
 * in the expectations depend on that order.
 */
#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tflite/interpreter_builder.h"
#include "tflite/model_builder.h"
#include "tflite/subgraph_writer.h"
#include "tflite/test_util.h"

namespace korvex::tflite {
namespace {

using schema::BuiltinOperator;
using schema::TensorType;
using ::testing::ElementsAre;

// input -> CUSTOM "vendor-op" (options "abc") -> a -> FULLY_CONNECTED
// (without options, bias absent) -> output, plus a variable.
std::string GraphModel() {
  // Tensors come out as input 0, a 1, weights 2, output 3 and state 4; the custom operator is node
  // 0 and FULLY_CONNECTED node 1.
  ModelBuilder builder;
  const int input = builder.AddInput(TensorType::INT8, {1, 3}, "input",
                                     Quantization::PerTensor(0.25f, -5));
  const int a = builder.AddTensor(TensorType::INT8, {1, 3}, "a");
  builder.AddCustomOperator("vendor-op", {input}, {a}, {'a', 'b', 'c'}, 2);
  const int weights = builder.AddConstant(
      TensorType::INT8, {2, 3}, std::vector<uint8_t>(6, 1), "weights");
  const int output = builder.AddTensor(TensorType::INT16, {1, 2}, "output");
  builder.AddOperator(BuiltinOperator::FULLY_CONNECTED,
                      {a, weights, kOptionalTensor}, {output}, {}, 4);
  const int state = builder.AddTensor(TensorType::INT8, {1, 2}, "state");
  // No operator uses state, so it shows that variables are found from this flag alone.
  builder.subgraph().tensors[state]->is_variable = true;
  builder.AddOutput(output);
  return builder.Build();
}

TEST(InterpreterBuilderTest, BuildsTensorsNodesAndPlan) {
  auto loaded = testing::Load(GraphModel());
  Interpreter& interpreter = *loaded->interpreter;
  EXPECT_EQ(interpreter.subgraphs_size(), 1u);
  EXPECT_THAT(interpreter.inputs(), ElementsAre(0));
  EXPECT_THAT(interpreter.outputs(), ElementsAre(3));
  EXPECT_THAT(interpreter.variables(), ElementsAre(4));
  EXPECT_THAT(interpreter.execution_plan(), ElementsAre(0, 1));

  const Tensor& input = *interpreter.tensor(0);
  EXPECT_EQ(input.name, "input");
  EXPECT_EQ(input.quantization_type, QuantizationType::kAffine);
  EXPECT_FLOAT_EQ(input.params.scale, 0.25f);
  EXPECT_EQ(input.params.zero_point, -5);
  EXPECT_EQ(interpreter.tensor(1)->quantization_type, QuantizationType::kNone);
  EXPECT_EQ(interpreter.tensor(2)->allocation_type, AllocationType::kMmapRo);
  // No stored data, so the size is computed: 1 * 2 elements of INT16 make 4 bytes.
  EXPECT_EQ(interpreter.tensor(3)->bytes, 4u);
  EXPECT_EQ(interpreter.tensor(4)->allocation_type,
            AllocationType::kArenaRwPersistent);
  // The model has five tensors; an index beyond them gives null.
  EXPECT_EQ(interpreter.tensor(7), nullptr);

  const auto& [custom, custom_registration] =
      *interpreter.node_and_registration(0);
  EXPECT_EQ(custom_registration.custom_name, "vendor-op");
  EXPECT_EQ(custom_registration.version, 2);
  EXPECT_EQ(std::string(custom.custom_initial_data.begin(),
                        custom.custom_initial_data.end()),
            "abc");
  const auto& [fc, fc_registration] = *interpreter.node_and_registration(1);
  EXPECT_EQ(fc_registration.builtin_code,
            static_cast<int32_t>(BuiltinOperator::FULLY_CONNECTED));
  EXPECT_EQ(fc_registration.version, 4);
  EXPECT_THAT(fc.inputs, ElementsAre(1, 2, kOptionalTensor));
  // No options stored: every field reads its default.
  EXPECT_EQ(fc.builtin_options_as<schema::FullyConnectedOptions>(), nullptr);
  const auto& defaults =
      fc.BuiltinOptionsOrDefault<schema::FullyConnectedOptions>();
  EXPECT_EQ(defaults.fused_activation_function(),
            schema::ActivationFunctionType::NONE);
  EXPECT_FALSE(defaults.keep_num_dims());
  // Asked for another operator's options, the node still returns that table's defaults. These are
  // not all zero: pot_scale_int16 reads true and dilation_w_factor 1.
  EXPECT_TRUE(
      fc.BuiltinOptionsOrDefault<schema::AddOptions>().pot_scale_int16());
  EXPECT_EQ(
      fc.BuiltinOptionsOrDefault<schema::Conv2DOptions>().dilation_w_factor(),
      1);
}

TEST(InterpreterBuilderTest,
     RegisteredCustomOperatorIsInitialisedWithItsOptions) {
  // Kept in a variable because the model may view these bytes instead of copying them, so they
  // must outlive it.
  const std::string bytes = GraphModel();
  auto model = FlatBufferModel::VerifyAndBuildFromBuffer(bytes).value();
  std::string seen;
  int freed = 0;
  Registration registration;
  registration.init = [&](Context*, const char* buffer, size_t length) {
    seen.assign(buffer, length);
    // The returned pointer becomes the node's user_data and comes back to free.
    return static_cast<void*>(&seen);
  };
  registration.free = [&](Context*, void* data) {
    EXPECT_EQ(data, &seen);
    ++freed;
  };
  BuiltinOpResolver resolver;
  resolver.AddCustom("vendor-op", registration, 2);
  {
    auto interpreter = InterpreterBuilder(*model, resolver).Build().value();
    EXPECT_EQ(seen, "abc");
    EXPECT_EQ(interpreter->node_and_registration(0)->first.user_data, &seen);
  }
  // The inner block has ended, so destroying the interpreter must have freed the kernel's data
  // exactly once.
  EXPECT_EQ(freed, 1);

  // A registration for another version does not match; the node still loads.
  BuiltinOpResolver other_version;
  // The model asks for version 2, and only version 1 is registered here.
  other_version.AddCustom("vendor-op", registration, 1);
  seen.clear();
  auto interpreter = InterpreterBuilder(*model, other_version).Build().value();
  // Had init run, it would have refilled seen with the options.
  EXPECT_EQ(seen, "");
  EXPECT_FALSE(interpreter->node_and_registration(0)->second.init);
}

TEST(InterpreterBuilderTest, ResolverWithoutTheBuiltinFails) {
  const std::string bytes = GraphModel();
  auto model = FlatBufferModel::VerifyAndBuildFromBuffer(bytes).value();
  MutableOpResolver resolver;
  // The custom operator is unresolved too, but that is allowed, so the message names the builtin.
  EXPECT_THAT(InterpreterBuilder(*model, resolver).Build().status().message(),
              ::testing::HasSubstr("FULLY_CONNECTED"));
  // Versions 1 to 4 are covered, and the model uses 4. An otherwise blank registration is enough,
  // as no kernel runs.
  resolver.AddBuiltin(static_cast<int32_t>(BuiltinOperator::FULLY_CONNECTED),
                      Registration(), 1, 4);
  EXPECT_TRUE(InterpreterBuilder(*model, resolver).Build().ok());
}

// Converters write rank-1 biases with the filter's quantized dimension (3).
TEST(InterpreterBuilderTest, RankOneTensorsNamingAnOuterQuantizedDimension) {
  // One scale leaves the stored dimension without effect; four give one scale per element of the
  // bias. Both have to load although a rank-1 tensor has no dimension 3.
  for (const int scales : {1, 4}) {
    ModelBuilder builder;
    const int input = builder.AddInput(TensorType::INT8, {1, 4}, "input",
                                       Quantization::PerTensor(0.5f, 0));
    const int bias = builder.AddInt32Constant(
        {4}, std::vector<int32_t>(4, 7), "bias",
        Quantization::PerAxis(std::vector<float>(scales, 0.25f),
                              std::vector<int64_t>(scales, 0), 3));
    const int output = builder.AddTensor(TensorType::INT8, {1, 4}, "output");
    builder.AddOperator(BuiltinOperator::ADD, {input, bias}, {output});
    builder.AddOutput(output);
    auto loaded = testing::Load(builder.Build());
    const Tensor& loaded_bias = *loaded->interpreter->tensor(bias);
    ASSERT_EQ(loaded_bias.quantization.scale.size(),
              static_cast<size_t>(scales));
    // One scale per element runs along the only axis.
    if (scales > 1) EXPECT_EQ(loaded_bias.quantization.quantized_dimension, 0);

    // The written model keeps what it was given.
    SubgraphWriter writer(&loaded->interpreter->primary_subgraph());
    const std::string written = writer.GetBuffer().value();
    const schema::Model* model = schema::GetModel(written.data());
    const schema::Tensor* written_bias = nullptr;
    // Found by name, so the check does not depend on how the writer numbers tensors.
    for (const schema::Tensor* tensor :
         *model->subgraphs()->Get(0)->tensors()) {
      if (tensor->name()->str() == "bias") written_bias = tensor;
    }
    ASSERT_NE(written_bias, nullptr);
    // With four scales the loaded tensor reads 0, yet the written model must still say 3, so the
    // writer may not take the dimension from the adjusted value.
    EXPECT_EQ(written_bias->quantization()->quantized_dimension(), 3);
    EXPECT_TRUE(FlatBufferModel::VerifyAndBuildFromBuffer(written).ok());
  }
}

}  // namespace
}  // namespace korvex::tflite
