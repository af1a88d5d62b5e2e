/*
 * Checks how the nodes a delegate selects are grouped into partitions and swapped for kernel nodes
 * in the execution plan. Most tests build a small graph, load it and apply a RecordingDelegate,
 * whose kernel init stores the node and tensor lists of the partition it is created for; those
 * records are then compared with the interpreter's new plan. Expected numbers follow the order of
 * the builder calls, for tensors and nodes alike. Kernel nodes are appended behind the existing
 * ones, so in a graph of three operators the first kernel is node 3.
 */
#include "tflite/delegate.h"

#include <memory>
#include <set>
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
using ::testing::HasSubstr;
using testing::Load;

// RecordingDelegate sets no builtin code on its kernel; the tests expect to find this one on the
// nodes that the replacement adds.
constexpr int32_t kDelegateCode =
    static_cast<int32_t>(BuiltinOperator::DELEGATE);

// What one kernel init saw.
struct Partition {
  std::vector<int> nodes;
  std::vector<int> inputs;
  std::vector<int> outputs;
};

// A delegate that takes the nodes whose builtin code is in `codes` and
// records each partition its kernel is created for.
class RecordingDelegate {
 public:
  explicit RecordingDelegate(std::set<int32_t> codes)
      : codes_(std::move(codes)) {
    // Prepare and the kernel's init find this object by its address, so it must stay where it was
    // built: a copied or moved recorder would still point at the old one.
    delegate_.data = this;
    delegate_.Prepare = [](Context* context, Delegate* delegate) {
      return static_cast<RecordingDelegate*>(delegate->data)
          ->Prepare(context, delegate);
    };
  }

  Delegate* delegate() { return &delegate_; }
  const std::vector<Partition>& partitions() const { return partitions_; }
  int live_payloads() const { return *live_payloads_; }

 private:
  // Selects nodes by builtin code alone and leaves the grouping to the context, so one call here
  // can lead to several inits, one per partition, or to none.
  absl::Status Prepare(Context* context, Delegate* delegate) {
    absl::StatusOr<absl::Span<const int>> plan = context->GetExecutionPlan();
    if (!plan.ok()) return plan.status();
    std::vector<int> taken;
    // The choice is made from the plan, not the node list, so nodes an earlier delegate replaced
    // are not offered again.
    for (int node_index : *plan) {
      Registration* registration = nullptr;
      if (absl::Status status = context->GetNodeAndRegistration(
              node_index, nullptr, &registration);
          !status.ok()) {
        return status;
      }
      if (codes_.count(registration->builtin_code) > 0) {
        taken.push_back(node_index);
      }
    }
    Registration kernel;
    kernel.custom_name = "test-kernel";
    // The buffer is a DelegateParams in disguise, not serialized bytes, which is why the size is
    // ignored. The returned pointer becomes the node's user_data and comes back to free.
    kernel.init = [this](Context*, const char* buffer, size_t) -> void* {
      const auto* params = reinterpret_cast<const DelegateParams*>(buffer);
      // The lists are copied, so the records stay valid however long the params live.
      partitions_.push_back({params->nodes_to_replace, params->input_tensors,
                             params->output_tensors});
      ++*live_payloads_;
      return new std::string("payload");
    };
    // The count outlives this object: kernels are freed with the
    // interpreter, which a test may destroy last.
    kernel.free = [live_payloads = live_payloads_](Context*, void* payload) {
      // The cast must name the type that init allocated; deleting through a void pointer is
      // undefined.
      delete static_cast<std::string*>(payload);
      --*live_payloads;
    };
    return context->ReplaceNodeSubsetsWithDelegateKernels(kernel, taken,
                                                          delegate);
  }

  std::set<int32_t> codes_;
  Delegate delegate_;
  std::vector<Partition> partitions_;
  // Raised in init and lowered in free, so it is the number of kernels currently alive.
  std::shared_ptr<int> live_payloads_ = std::make_shared<int>(0);
};

const std::set<int32_t> kTakeRelu = {
    static_cast<int32_t>(BuiltinOperator::RELU)};

// A unary node from `input` to a new tensor named `name`.
int Unary(ModelBuilder& builder, BuiltinOperator op, int input,
          const std::string& name) {
  const int output = builder.AddTensor(TensorType::INT8, {1, 4}, name);
  builder.AddOperator(op, {input}, {output});
  return output;
}

// input -> ops[0] -> ops[1] -> ... -> output; tensor i + 1 is op i's output.
std::string Chain(const std::vector<BuiltinOperator>& ops) {
  ModelBuilder builder;
  int tensor = builder.AddInput(TensorType::INT8, {1, 4}, "input");
  for (size_t i = 0; i < ops.size(); ++i) {
    // Each output becomes the next operator's input, so node i reads tensor i. With three
    // operators, tensor 0 is the graph input and tensor 3 the output.
    tensor = Unary(builder, ops[i], tensor, "t" + std::to_string(i + 1));
  }
  builder.AddOutput(tensor);
  return builder.Build();
}

// Follows the plan rather than node numbers, so the result shows the order in which the nodes
// would run.
std::vector<int32_t> PlanCodes(const Interpreter& interpreter) {
  std::vector<int32_t> codes;
  for (int node_index : interpreter.execution_plan()) {
    codes.push_back(
        interpreter.node_and_registration(node_index)->second.builtin_code);
  }
  return codes;
}

TEST(DelegateTest, ChainBecomesOneKernelNode) {
  auto loaded = Load(Chain(
      {BuiltinOperator::RELU, BuiltinOperator::RELU, BuiltinOperator::RELU}));
  RecordingDelegate recorder(kTakeRelu);
  ASSERT_TRUE(
      loaded->interpreter->ModifyGraphWithDelegate(recorder.delegate()).ok());

  ASSERT_EQ(recorder.partitions().size(), 1u);
  EXPECT_THAT(recorder.partitions()[0].nodes, ElementsAre(0, 1, 2));
  EXPECT_THAT(recorder.partitions()[0].inputs, ElementsAre(0));
  // Tensors 1 and 2 are written and read inside the partition, so they show up in neither list; 0
  // enters and 3 leaves.
  EXPECT_THAT(recorder.partitions()[0].outputs, ElementsAre(3));
  Interpreter& interpreter = *loaded->interpreter;
  // Must hold before going on, as the next line dereferences the entry of node 3.
  ASSERT_THAT(interpreter.execution_plan(), ElementsAre(3));
  const auto& [node, registration] = *interpreter.node_and_registration(3);
  EXPECT_EQ(registration.builtin_code, kDelegateCode);
  EXPECT_EQ(registration.custom_name, "test-kernel");
  EXPECT_THAT(node.inputs, ElementsAre(0));
  EXPECT_THAT(node.outputs, ElementsAre(3));
  EXPECT_EQ(*static_cast<std::string*>(node.user_data), "payload");
  EXPECT_EQ(node.delegate, recorder.delegate());
  EXPECT_EQ(interpreter.tensor(3)->delegate, recorder.delegate());
  // The replaced nodes stay in the node list, out of the plan.
  EXPECT_EQ(interpreter.nodes_size(), 4u);
}

TEST(DelegateTest, UnsupportedNodesSplitAChainInOrder) {
  // RELU TANH RELU TANH RELU: three partitions around the two CPU nodes.
  auto loaded = Load(Chain({BuiltinOperator::RELU, BuiltinOperator::TANH,
                            BuiltinOperator::RELU, BuiltinOperator::TANH,
                            BuiltinOperator::RELU}));
  RecordingDelegate recorder(kTakeRelu);
  ASSERT_TRUE(
      loaded->interpreter->ModifyGraphWithDelegate(recorder.delegate()).ok());

  ASSERT_EQ(recorder.partitions().size(), 3u);
  EXPECT_THAT(recorder.partitions()[0].nodes, ElementsAre(0));
  EXPECT_THAT(recorder.partitions()[1].nodes, ElementsAre(2));
  EXPECT_THAT(recorder.partitions()[1].inputs, ElementsAre(2));
  EXPECT_THAT(recorder.partitions()[1].outputs, ElementsAre(3));
  EXPECT_THAT(recorder.partitions()[2].nodes, ElementsAre(4));
  // The original nodes are 0 to 4, so the kernels become 5, 6 and 7 and stand where nodes 0, 2 and
  // 4 stood. The TANH nodes 1 and 3 keep their numbers.
  EXPECT_THAT(loaded->interpreter->execution_plan(),
              ElementsAre(5, 1, 6, 3, 7));
  // The two 28s are the TANH nodes, whose registrations stay as they were.
  EXPECT_THAT(PlanCodes(*loaded->interpreter),
              ElementsAre(kDelegateCode, 28, kDelegateCode, 28, kDelegateCode));
}

// input -> A -> t1; t1 -> B -> t2; t1 -> C -> t3; ADD(t2, t3) -> output.
std::string Diamond(BuiltinOperator b) {
  // Nodes are numbered A = 0, B = 1, C = 2, ADD = 3; tensors are input = 0, t1 to t3 = 1 to 3,
  // output = 4. The tests below rely on this order.
  ModelBuilder builder;
  const int input = builder.AddInput(TensorType::INT8, {1, 4}, "input");
  const int t1 = Unary(builder, BuiltinOperator::RELU, input, "t1");
  const int t2 = Unary(builder, b, t1, "t2");
  const int t3 = Unary(builder, BuiltinOperator::RELU, t1, "t3");
  const int output = builder.AddTensor(TensorType::INT8, {1, 4}, "output");
  builder.AddAdd(t2, t3, output);
  builder.AddOutput(output);
  return builder.Build();
}

TEST(DelegateTest, DiamondOfSupportedNodesIsOnePartition) {
  auto loaded = Load(Diamond(BuiltinOperator::RELU));
  RecordingDelegate recorder({static_cast<int32_t>(BuiltinOperator::RELU),
                              static_cast<int32_t>(BuiltinOperator::ADD)});
  ASSERT_TRUE(
      loaded->interpreter->ModifyGraphWithDelegate(recorder.delegate()).ok());
  ASSERT_EQ(recorder.partitions().size(), 1u);
  EXPECT_THAT(recorder.partitions()[0].nodes, ElementsAre(0, 1, 2, 3));
  EXPECT_THAT(recorder.partitions()[0].inputs, ElementsAre(0));
  // t1 has two readers, but both are in the partition, so it does not count as an output.
  EXPECT_THAT(recorder.partitions()[0].outputs, ElementsAre(4));
}

TEST(DelegateTest, NodeBehindAnUnsupportedOneDoesNotMerge) {
  // B is left on the CPU: ADD depends on A through B, so merging it with
  // {A, C} would make a cycle between the partition and B.
  auto loaded = Load(Diamond(BuiltinOperator::TANH));
  RecordingDelegate recorder({static_cast<int32_t>(BuiltinOperator::RELU),
                              static_cast<int32_t>(BuiltinOperator::ADD)});
  ASSERT_TRUE(
      loaded->interpreter->ModifyGraphWithDelegate(recorder.delegate()).ok());

  ASSERT_EQ(recorder.partitions().size(), 2u);
  EXPECT_THAT(recorder.partitions()[0].nodes, ElementsAre(0, 2));
  // t1 leaves for B, t3 for the ADD partition.
  EXPECT_THAT(recorder.partitions()[0].outputs, ElementsAre(1, 3));
  EXPECT_THAT(recorder.partitions()[1].nodes, ElementsAre(3));
  EXPECT_THAT(recorder.partitions()[1].inputs, ElementsAre(2, 3));
  // Kernel 4 has to run before TANH node 1, which reads t1, and kernel 5 after it, since ADD reads
  // the TANH result t2.
  EXPECT_THAT(loaded->interpreter->execution_plan(), ElementsAre(4, 1, 5));
}

TEST(DelegateTest, FirstReadyNodeDecidesEachSubset) {
  // A CPU node first in the plan comes first; the partition takes the
  // independent supported nodes after it, constants included as inputs.
  ModelBuilder builder;
  const int input = builder.AddInput(TensorType::INT8, {1, 4}, "input");
  const int cpu = Unary(builder, BuiltinOperator::TANH, input, "cpu");
  const std::vector<uint8_t> zeros(4, 0);
  // Takes tensor number 2, behind input (0) and cpu (1). The input list is sorted, so the constant
  // is expected after the graph input.
  const int constant =
      builder.AddConstant(TensorType::INT8, {1, 4}, zeros, "constant");
  const int sum = builder.AddTensor(TensorType::INT8, {1, 4}, "sum");
  builder.AddAdd(input, constant, sum);
  const int relu = Unary(builder, BuiltinOperator::RELU, sum, "relu");
  builder.AddOutput(cpu);
  builder.AddOutput(relu);
  auto loaded = Load(builder.Build());
  RecordingDelegate recorder({static_cast<int32_t>(BuiltinOperator::RELU),
                              static_cast<int32_t>(BuiltinOperator::ADD)});
  ASSERT_TRUE(
      loaded->interpreter->ModifyGraphWithDelegate(recorder.delegate()).ok());
  ASSERT_EQ(recorder.partitions().size(), 1u);
  EXPECT_THAT(recorder.partitions()[0].nodes, ElementsAre(1, 2));
  EXPECT_THAT(recorder.partitions()[0].inputs, ElementsAre(input, constant));
  // sum is missing here because its one reader, the RELU, is in the same partition.
  EXPECT_THAT(recorder.partitions()[0].outputs, ElementsAre(relu));
  // The three original nodes are 0 to 2, so the kernel is node 3. It runs after the TANH although
  // it needs nothing from it.
  EXPECT_THAT(loaded->interpreter->execution_plan(), ElementsAre(0, 3));
}

TEST(DelegateTest, SecondDelegateRewritesADelegatedGraph) {
  auto loaded = Load(Chain(
      {BuiltinOperator::RELU, BuiltinOperator::TANH, BuiltinOperator::RELU}));
  RecordingDelegate first(kTakeRelu);
  ASSERT_TRUE(
      loaded->interpreter->ModifyGraphWithDelegate(first.delegate()).ok());
  // Nodes 0 and 2 have left the plan but still hold their numbers, so five nodes exist when the
  // second delegate is applied.
  ASSERT_THAT(loaded->interpreter->execution_plan(), ElementsAre(3, 1, 4));

  RecordingDelegate second({static_cast<int32_t>(BuiltinOperator::TANH)});
  ASSERT_TRUE(
      loaded->interpreter->ModifyGraphWithDelegate(second.delegate()).ok());
  ASSERT_EQ(second.partitions().size(), 1u);
  EXPECT_THAT(second.partitions()[0].nodes, ElementsAre(1));
  // Kernel 5 takes the place of node 1, between the first delegate's two kernels, because it reads
  // what kernel 3 writes and feeds kernel 4.
  EXPECT_THAT(loaded->interpreter->execution_plan(), ElementsAre(3, 5, 4));
}

TEST(DelegateTest, SameSelectionGivesSamePartitionsOnEachPass) {
  const std::string bytes =
      Chain({BuiltinOperator::RELU, BuiltinOperator::TANH,
             BuiltinOperator::RELU, BuiltinOperator::RELU});
  std::vector<std::vector<Partition>> passes;
  for (int pass = 0; pass < 2; ++pass) {
    // Each pass loads the model anew; on a reused interpreter the second pass would find the RELU
    // nodes already replaced.
    auto loaded = Load(bytes);
    RecordingDelegate recorder(kTakeRelu);
    ASSERT_TRUE(
        loaded->interpreter->ModifyGraphWithDelegate(recorder.delegate()).ok());
    passes.push_back(recorder.partitions());
  }
  // Nodes 0 and {2, 3} on either side of the TANH make two partitions. The sizes are asserted
  // first because the loop below indexes both lists.
  ASSERT_EQ(passes[0].size(), 2u);
  ASSERT_EQ(passes[1].size(), 2u);
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(passes[0][i].nodes, passes[1][i].nodes);
    EXPECT_EQ(passes[0][i].inputs, passes[1][i].inputs);
    EXPECT_EQ(passes[0][i].outputs, passes[1][i].outputs);
  }
}

TEST(DelegateTest, PayloadsAreFreedWithTheInterpreter) {
  auto loaded = Load(Chain(
      {BuiltinOperator::RELU, BuiltinOperator::TANH, BuiltinOperator::RELU}));
  RecordingDelegate recorder(kTakeRelu);
  ASSERT_TRUE(
      loaded->interpreter->ModifyGraphWithDelegate(recorder.delegate()).ok());
  EXPECT_EQ(recorder.live_payloads(), 2);
  // Destroying the interpreter is what runs each kernel's free. The recorder is still alive here,
  // so its count can be read afterwards.
  loaded->interpreter.reset();
  EXPECT_EQ(recorder.live_payloads(), 0);
}

TEST(DelegateTest, OwnedDelegateLivesUntilItsKernelsAreFreed) {
  // Static because the deleter is a plain function pointer: a lambda that captured a local counter
  // would not convert to one.
  static int deleted = 0;
  // The initializer above runs once per process, so a repeated run of the test needs this reset.
  deleted = 0;
  auto loaded = Load(Chain({BuiltinOperator::RELU}));
  auto* recorder = new RecordingDelegate(kTakeRelu);
  recorder->delegate()->data = recorder;
  OwnedDelegate owned(recorder->delegate(), [](Delegate* delegate) {
    // The kernel's payload must already be gone.
    EXPECT_EQ(static_cast<RecordingDelegate*>(delegate->data)->live_payloads(),
              0);
    // The Delegate is a member of the recorder, so it is freed by deleting the whole recorder,
    // never by deleting the Delegate pointer itself.
    delete static_cast<RecordingDelegate*>(delegate->data);
    ++deleted;
  });
  ASSERT_TRUE(
      loaded->interpreter->ModifyGraphWithDelegate(std::move(owned)).ok());
  loaded->interpreter.reset();
  EXPECT_EQ(deleted, 1);
}

TEST(DelegateTest, FailingPrepareRestoresThePlan) {
  auto loaded = Load(Chain({BuiltinOperator::RELU, BuiltinOperator::RELU}));
  Delegate delegate;
  delegate.Prepare = [](Context* context, Delegate* self) {
    // Neither init nor free is set, and the replacement is still expected to succeed.
    Registration kernel;
    absl::Status replaced =
        context->ReplaceNodeSubsetsWithDelegateKernels(kernel, {0, 1}, self);
    EXPECT_TRUE(replaced.ok());
    // Fails after the plan has been rewritten, so the test covers undoing a finished replacement,
    // not merely skipping one.
    return absl::InternalError("the kernel could not be built");
  };
  const absl::Status status =
      loaded->interpreter->ModifyGraphWithDelegate(&delegate);
  EXPECT_THAT(status.message(), HasSubstr("the kernel could not be built"));
  EXPECT_THAT(loaded->interpreter->execution_plan(), ElementsAre(0, 1));
}

TEST(DelegateTest, ReplacementChecksItsArguments) {
  auto loaded = Load(Chain({BuiltinOperator::RELU}));
  Context* context = loaded->interpreter->primary_subgraph().context();
  // Outside Prepare.
  EXPECT_EQ(
      context->ReplaceNodeSubsetsWithDelegateKernels({}, {0}, nullptr).code(),
      absl::StatusCode::kFailedPrecondition);
  // A node that is not in the plan.
  Delegate delegate;
  delegate.Prepare = [](Context* context, Delegate* self) {
    return context->ReplaceNodeSubsetsWithDelegateKernels({}, {7}, self);
  };
  EXPECT_THAT(loaded->interpreter->ModifyGraphWithDelegate(&delegate).message(),
              HasSubstr("Node 7 is not in the execution plan"));
  Node* node = nullptr;
  // The model has a single operator, so index 9 must give an error status.
  EXPECT_FALSE(context->GetNodeAndRegistration(9, &node, nullptr).ok());
  // Calling an empty std::function throws, so a missing Prepare has to be reported as a status
  // instead.
  Delegate without_prepare;
  EXPECT_FALSE(
      loaded->interpreter->ModifyGraphWithDelegate(&without_prepare).ok());
}

TEST(DelegateTest, CyclicGraphCannotBePartitioned) {
  // The loader refuses cycles; a kernel rewriting node lists can still
  // make one.
  ModelBuilder builder;
  const int in = builder.AddInput(TensorType::INT8, {1, 4}, "in");
  const int a = builder.AddTensor(TensorType::INT8, {1, 4}, "a");
  const int b = builder.AddTensor(TensorType::INT8, {1, 4}, "b");
  builder.AddOperator(BuiltinOperator::RELU, {in}, {a});
  builder.AddOperator(BuiltinOperator::RELU, {a}, {b});
  builder.AddOutput(b);
  auto loaded = Load(builder.Build());
  // Node 0 now reads b, which node 1 computes from a, which node 0 writes: neither can go first.
  // The edit comes after Load, so the loader has already accepted the graph.
  loaded->interpreter->primary_subgraph()
      .node_and_registration(0)
      ->first.inputs = {b};
  RecordingDelegate recorder(kTakeRelu);
  EXPECT_THAT(loaded->interpreter->ModifyGraphWithDelegate(recorder.delegate())
                  .message(),
              HasSubstr("cycle"));
  EXPECT_THAT(loaded->interpreter->execution_plan(), ElementsAre(0, 1));
}

}  // namespace
}  // namespace korvex::tflite
