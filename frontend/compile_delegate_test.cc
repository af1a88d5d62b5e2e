/*
 * Runs the first-pass delegate over small models built in memory and checks what it leaves behind:
 * the partition list, the hash index, the hashes by nodes and the rewritten execution plan.
 * `FirstPass` does all the work in its constructor, so a test builds one from model bytes and then
 * reads its fields. The last test hands the factories null pointers and expects the process to
 * exit.
 */
#include "frontend/compile_delegate.h"

#include <memory>
#include <string>
#include <vector>

#include "frontend/delegated_compile.h"
#include "frontend/op_support_code.h"
#include "frontend/test_graphs.h"
#include "frontend/test_models.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "tflite/test_util.h"

namespace korvex::frontend {
namespace {

using test_graphs::Graph;
using Op = test_graphs::BuiltinOperator;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;

// The first pass over one loaded model.
struct FirstPass {
  explicit FirstPass(const std::string& bytes) {
    loaded = tflite::testing::Load(bytes);
    tflite::Interpreter& interpreter = *loaded->interpreter;
    // The factory gets the addresses of this object's own members, so a `FirstPass` has to stay
    // where it was built. The two nulls are `refusal` and `refused_position`: without them a layer
    // the transformation refuses ends the process instead of being recorded.
    status = interpreter.ModifyGraphWithDelegate(MakeFirstPassKernelFactory(
        &options, interpreter.inputs(), 0,
        MakeGraphConverter(test_graphs::DirectSettings(), 13, nullptr), &models,
        &map, nullptr, nullptr, &hashes));
  }
  std::unique_ptr<tflite::testing::LoadedModel> loaded;
  CompilerOptions options;
  PartitionGraphs models;
  PartitionHashIndex map;
  PartitionHashesByNodes hashes;
  // A constructor cannot return the delegate's result, so it is kept here for the tests to assert
  // on.
  absl::Status status;
};

TEST(FirstPassKernelTest, KeepsEachPartitionUnderItsHash) {
  FirstPass pass(test_models::ConvNet(8, 8));
  ASSERT_TRUE(pass.status.ok()) << pass.status;
  ASSERT_EQ(pass.models.size(), 1u);
  // One hash with one position under it: the index holds positions in `models`, and the only
  // partition sits at 0.
  ASSERT_EQ(pass.map.size(), 1u);
  // Keyed by the partition as translated, not as transformed: the
  // transform pads the input's 3 channels to 4.
  EXPECT_THAT(pass.map.begin()->second, ElementsAre(0));
  EXPECT_FALSE(pass.map.contains(PartitionHash(*pass.models[0])));
  // One delegate node that reads only the model's input: the filters and
  // biases live inside the partition.
  const tflite::Interpreter& interpreter = *pass.loaded->interpreter;
  ASSERT_EQ(interpreter.execution_plan().size(), 1u);
  const auto& [node, registration] =
      *interpreter.node_and_registration(interpreter.execution_plan()[0]);
  EXPECT_EQ(registration.builtin_code, static_cast<int32_t>(Op::DELEGATE));
  EXPECT_EQ(registration.custom_name, "korvex-custom-op");
  EXPECT_THAT(node.inputs, ElementsAre(interpreter.inputs()[0]));
  EXPECT_THAT(pass.models[0]->model().input_layer_names(),
              ElementsAre("input"));
}

TEST(FirstPassKernelTest, KeepsEachHashUnderThePartitionsNodes) {
  FirstPass pass(test_models::ConvNet(8, 8));
  ASSERT_TRUE(pass.status.ok()) << pass.status;
  ASSERT_EQ(pass.hashes.size(), 1u);
  ASSERT_EQ(pass.map.size(), 1u);
  // The hash the second pass would compute, under the nodes it replaced.
  EXPECT_EQ(pass.hashes.begin()->second, pass.map.begin()->first);
  EXPECT_THAT(pass.hashes.begin()->first, Not(IsEmpty()));
}

// `a` and `b` are loaded separately, so equal hashes show that nothing particular to one load
// enters them. `d` differs in constant data alone, which the hash must therefore cover as well as
// the structure.
TEST(FirstPassKernelTest, EqualPartitionsHashAlike) {
  FirstPass a(test_models::ConvNet(8, 8));
  FirstPass b(test_models::ConvNet(8, 8));
  FirstPass c(test_models::ConvNet(4, 4));
  // Alike but for the first layer's weights.
  FirstPass d(test_models::ConvNet(8, 8, test_models::TensorType::INT8, 2));
  EXPECT_EQ(PartitionHash(*a.models[0]), PartitionHash(*b.models[0]));
  EXPECT_NE(PartitionHash(*a.models[0]), PartitionHash(*c.models[0]));
  EXPECT_NE(PartitionHash(*a.models[0]), PartitionHash(*d.models[0]));
}

// Selecting nothing is a success, not an error: no partition is recorded and the plan still holds
// the original node 0.
TEST(FirstPassKernelTest, NothingSelectedLeavesTheGraphAlone) {
  FirstPass pass(test_models::CompiledNet());
  ASSERT_TRUE(pass.status.ok());
  EXPECT_THAT(pass.models, IsEmpty());
  EXPECT_THAT(pass.loaded->interpreter->execution_plan(), ElementsAre(0));
}

// ADD (node 0) reads the variable `state` and is refused; RELU reads only `in` and is taken. The
// single partition therefore has `in` as its one input, and `state` does not appear among them.
TEST(FirstPassKernelTest, NodesReadingVariablesStayOnTheCpu) {
  Graph g;
  const int in = g.In({1, 4});
  const int state = g.Act({1, 4}, "state");
  g.b.subgraph().tensors[state]->is_variable = true;
  const int sum = g.Act({1, 4}, "sum");
  g.b.AddAdd(in, state, sum);
  const int out = g.Act({1, 4}, "out");
  g.Op(Op::RELU, {in}, {out});
  const std::string bytes = g.Build({sum, out});
  EXPECT_EQ(test_graphs::CodeOf(test_graphs::Select(bytes), 0),
            support_code::kParameterNotConstant);
  FirstPass pass(bytes);
  ASSERT_EQ(pass.models.size(), 1u);
  EXPECT_THAT(pass.models[0]->model().input_layer_names(), ElementsAre("in"));
}

TEST(KernelFactoryDeathTest, RequiredMembersAreNamed) {
  using ::testing::ExitedWithCode;
  PartitionGraphs models;
  PartitionHashIndex map;
  CompilerOptions options;
  // Each factory call takes ownership of its converter, so every case needs a new one.
  auto converter = [] {
    return MakeGraphConverter(test_graphs::DirectSettings(), 13, nullptr);
  };
  EXPECT_EXIT(
      MakeFirstPassKernelFactory(nullptr, {}, 0, converter(), &models, &map),
      ExitedWithCode(1), "");
  EXPECT_EXIT(
      MakeFirstPassKernelFactory(&options, {}, 0, nullptr, &models, &map),
      ExitedWithCode(1), "");
  EXPECT_EXIT(MakeSecondPassKernelFactory(&options, {}, 0, &models, &map,
                                          nullptr, converter(), nullptr),
              ExitedWithCode(1), "");
}

}  // namespace
}  // namespace korvex::frontend
