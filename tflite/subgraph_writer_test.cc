/*
 * Checks that a graph survives being written to model bytes and loaded again, and that the writer
 * refuses graphs it cannot express. The usual path is to load a model, run SubgraphWriter on its
 * primary subgraph, load the result with Load and inspect the second interpreter. The
 * parameterized tests take their models from a shared directory, the others from ModelBuilder.
 * Where a delegate is involved, it must be applied before the write: its kernel's init leaves a
 * string in the node's user_data, which PayloadWriter then turns into custom options.
 */
#include "tflite/subgraph_writer.h"

#include <memory>
#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "support/file_io.h"
#include "support/testing/shared_files.h"
#include "tflite/model_builder.h"
#include "tflite/test_util.h"

namespace korvex::tflite {
namespace {

using schema::BuiltinOperator;
using schema::TensorType;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Load;
using testing::LoadedModel;

// Compares the fields the graph interprets one by one, then the whole source tables. The checks
// are EXPECTs, so one run reports every field that differs.
void ExpectSameTensor(const Tensor& actual, const Tensor& expected) {
  EXPECT_EQ(actual.name, expected.name);
  EXPECT_EQ(actual.type, expected.type);
  EXPECT_EQ(actual.dims, expected.dims);
  EXPECT_EQ(actual.dims_signature, expected.dims_signature);
  EXPECT_EQ(actual.allocation_type, expected.allocation_type);
  // The two spans view different model buffers, so contents are compared, not addresses. The
  // four-iterator form also compares the lengths, so a shortened constant fails instead of being
  // read past its end.
  EXPECT_TRUE(std::equal(actual.data.begin(), actual.data.end(),
                         expected.data.begin(), expected.data.end()))
      << actual.name;
  EXPECT_EQ(actual.quantization_type, expected.quantization_type);
  EXPECT_EQ(actual.quantization.scale, expected.quantization.scale);
  EXPECT_EQ(actual.quantization.zero_point, expected.quantization.zero_point);
  EXPECT_EQ(actual.quantization.quantized_dimension,
            expected.quantization.quantized_dimension);
  // Everything the graph does not interpret (min/max, sparsity, ...).
  schema::TensorT actual_table, expected_table;
  actual.source->UnPackTo(&actual_table);
  expected.source->UnPackTo(&expected_table);
  // Buffer numbers may change when a model is written, so they are levelled before the tables are
  // compared. The bytes behind them were already compared through `data`.
  actual_table.buffer = expected_table.buffer = 0;
  EXPECT_TRUE(actual_table == expected_table) << actual.name;
}

// Same tensors, operators with their options, plan, inputs and outputs.
void ExpectSameGraph(Interpreter& actual, Interpreter& expected) {
  // The loop below indexes both graphs with one counter, so a count mismatch must stop here. The
  // ASSERT leaves only this helper; the calling test goes on.
  ASSERT_EQ(actual.tensors_size(), expected.tensors_size());
  for (size_t i = 0; i < actual.tensors_size(); ++i) {
    ExpectSameTensor(*actual.tensor(i), *expected.tensor(i));
  }
  EXPECT_EQ(actual.inputs(), expected.inputs());
  EXPECT_EQ(actual.outputs(), expected.outputs());
  ASSERT_EQ(actual.execution_plan().size(), expected.execution_plan().size());
  // Nodes are paired by their position in the plan, not by node index, so the two graphs may
  // number their nodes differently.
  for (size_t i = 0; i < actual.execution_plan().size(); ++i) {
    const auto& [node, registration] =
        *actual.node_and_registration(actual.execution_plan()[i]);
    const auto& [expected_node, expected_registration] =
        *expected.node_and_registration(expected.execution_plan()[i]);
    EXPECT_EQ(registration.builtin_code, expected_registration.builtin_code);
    EXPECT_EQ(registration.custom_name, expected_registration.custom_name);
    EXPECT_EQ(registration.version, expected_registration.version);
    EXPECT_EQ(node.inputs, expected_node.inputs);
    EXPECT_EQ(node.outputs, expected_node.outputs);
    EXPECT_EQ(node.intermediates, expected_node.intermediates);
    schema::OperatorT op, expected_op;
    node.source->UnPackTo(&op);
    expected_node.source->UnPackTo(&expected_op);
    // An opcode index is a position in its own model's operator code table, which may be ordered
    // differently. The registration checks above already establish that both nodes run the same
    // operator.
    op.opcode_index = expected_op.opcode_index = 0;
    EXPECT_TRUE(op.builtin_options == expected_op.builtin_options);
    EXPECT_EQ(op.custom_options, expected_op.custom_options);
    EXPECT_EQ(op.custom_options_format, expected_op.custom_options_format);
    EXPECT_EQ(op.mutating_variable_inputs,
              expected_op.mutating_variable_inputs);
  }
}

// The parameter is a model's file name below "/models/" in the shared directory.
class SharedModelWriteBackTest : public ::testing::TestWithParam<const char*> {
};

// No unused tensors are set, so all tensors keep their place. ExpectSameGraph depends on that, as
// it compares tensors and node inputs by index.
TEST_P(SharedModelWriteBackTest, WriteBackReloadsToTheSameGraph) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  absl::StatusOr<std::string> bytes =
      ReadWholeFile(::korvex::testing::SharedDir() + "/models/" + GetParam());
  ASSERT_TRUE(bytes.ok()) << bytes.status();
  auto original = Load(*bytes);
  SubgraphWriter writer(&original->interpreter->primary_subgraph());
  absl::StatusOr<std::string> written = writer.GetBuffer();
  ASSERT_TRUE(written.ok()) << written.status();
  auto reloaded = Load(*written);
  ExpectSameGraph(*reloaded->interpreter, *original->interpreter);
  EXPECT_EQ(reloaded->model->GetModel()->description()->str(),
            "Exported from Subgraph.");
}

// Leaves SubgraphWriter out and tests UnPack and PackModel alone. Object trees are compared rather
// than bytes, because equal models can be laid out differently in a flatbuffer. This also covers
// parts the writer omits, such as metadata.
TEST_P(SharedModelWriteBackTest, ObjectApiRoundTripIsLossless) {
  KORVEX_SKIP_WITHOUT_SHARED_DIR();
  absl::StatusOr<std::string> bytes =
      ReadWholeFile(::korvex::testing::SharedDir() + "/models/" + GetParam());
  ASSERT_TRUE(bytes.ok()) << bytes.status();
  auto original = Load(*bytes);
  std::unique_ptr<schema::ModelT> unpacked(
      original->model->GetModel()->UnPack());
  const std::string packed = PackModel(*unpacked);
  auto repacked = Load(packed);
  std::unique_ptr<schema::ModelT> unpacked_again(
      repacked->model->GetModel()->UnPack());
  EXPECT_TRUE(*unpacked == *unpacked_again);
}

INSTANTIATE_TEST_SUITE_P(
    Models, SharedModelWriteBackTest,
    ::testing::Values("hello_world_int8.tflite", "hello_world_float.tflite",
                      "micro_speech_int8.tflite", "add_int8.tflite",
                      "kws_dscnn_int8.tflite", "anomaly_fc_int8.tflite",
                      "anomaly_fc_float_io.tflite", "conv_int16.tflite",
                      "foreign_custom_op_int8.tflite"),
    [](const auto& info) {
      // Test names may hold only letters, digits and underscores, so the name is cut at the first
      // dot: "add_int8.tflite" becomes "add_int8".
      std::string name = info.param;
      return name.substr(0, name.find('.'));
    });

// input -> FULLY_CONNECTED(weights, bias) -> hidden -> TANH -> output, plus
// a constant that nothing reads.
std::string SmallModel() {
  ModelBuilder builder;
  const auto q = Quantization::PerTensor(0.5f, -3);
  // Tensor indices follow the order of the Add calls: input 0, weights 1, unused 2, bias 3, hidden
  // 4, output 5. Tests below use these numbers directly, so adding or moving a tensor here changes
  // what they mean.
  const int input = builder.AddInput(TensorType::INT8, {1, 2}, "input", q);
  const std::vector<uint8_t> weights_data = {1, 2, 3, 4};
  // Axis 0 has two entries, hence two scales and two zero points.
  const int weights =
      builder.AddConstant(TensorType::INT8, {2, 2}, weights_data, "weights",
                          Quantization::PerAxis({0.1f, 0.2f}, {0, 0}, 0));
  // Placed between used tensors on purpose: dropping index 2 leaves a gap, so the tensors after it
  // need new indices.
  builder.AddConstant(TensorType::INT8, {2}, std::vector<uint8_t>{9, 9},
                      "unused");
  const int bias =
      builder.AddInt32Constant({2}, std::vector<int32_t>{7, -7}, "bias");
  const int hidden = builder.AddTensor(TensorType::INT8, {1, 2}, "hidden", q);
  builder.AddFullyConnected(input, weights, bias, hidden);
  const int output = builder.AddTensor(TensorType::INT8, {1, 2}, "output", q);
  builder.AddOperator(BuiltinOperator::TANH, {hidden}, {output});
  builder.AddOutput(output);
  return builder.Build();
}

TEST(SubgraphWriterTest, UnusedTensorsAreDroppedAndIndicesRenumbered) {
  auto loaded = Load(SmallModel());
  Subgraph& subgraph = loaded->interpreter->primary_subgraph();
  SubgraphWriter writer(&subgraph);
  // The two nodes touch tensors 0, 1, 3, 4 and 5, so the set is {2} and five of the six tensors
  // remain.
  writer.SetUnusedTensors(
      CollectUnusedTensors(subgraph, subgraph.execution_plan()));
  auto reloaded = Load(writer.GetBuffer().value());
  Interpreter& interpreter = *reloaded->interpreter;
  ASSERT_EQ(interpreter.tensors_size(), 5u);
  for (size_t i = 0; i < interpreter.tensors_size(); ++i) {
    EXPECT_NE(interpreter.tensor(i)->name, "unused");
  }
  // Buffer 0 stays empty; weights and bias get one buffer each.
  EXPECT_EQ(reloaded->model->GetModel()->buffers()->size(), 3u);
  EXPECT_EQ(reloaded->model->GetModel()->buffers()->Get(0)->data(), nullptr);
  // Operands are looked up by name through the node's new indices. A tensor moved without updating
  // its users would show up here under the wrong name.
  const auto& [fc, registration] = *interpreter.node_and_registration(0);
  EXPECT_EQ(interpreter.tensor(fc.inputs[1])->name, "weights");
  EXPECT_EQ(interpreter.tensor(fc.inputs[2])->name, "bias");
  EXPECT_EQ(interpreter.tensor(fc.outputs[0])->name, "hidden");
  EXPECT_EQ(interpreter.tensor(fc.inputs[1])->quantization.scale,
            (std::vector<float>{0.1f, 0.2f}));
  EXPECT_EQ(interpreter.tensor(interpreter.outputs()[0])->name, "output");
}

TEST(SubgraphWriterTest, TensorsSharingABufferStillShareIt) {
  ModelBuilder builder;
  const int input = builder.AddInput(TensorType::INT8, {1, 2}, "input");
  const int constant = builder.AddConstant(TensorType::INT8, {1, 2},
                                           std::vector<uint8_t>{1, 2}, "a");
  const int alias = builder.AddTensor(TensorType::INT8, {1, 2}, "b");
  // Makes "b" a second constant over the bytes of "a". Both additions read one of them, so both
  // tensors are in use.
  builder.subgraph().tensors[alias]->buffer =
      builder.subgraph().tensors[constant]->buffer;
  const int sum = builder.AddTensor(TensorType::INT8, {1, 2}, "sum");
  builder.AddAdd(input, constant, sum);
  const int output = builder.AddTensor(TensorType::INT8, {1, 2}, "output");
  builder.AddAdd(sum, alias, output);
  builder.AddOutput(output);
  auto loaded = Load(builder.Build());
  SubgraphWriter writer(&loaded->interpreter->primary_subgraph());
  auto reloaded = Load(writer.GetBuffer().value());
  // Buffer 0 and the shared one. A copy for each tensor would make it 3.
  EXPECT_EQ(reloaded->model->GetModel()->buffers()->size(), 2u);
  // Equal addresses prove sharing, where equal contents would not. The builder's indices still
  // apply because no tensor was dropped.
  EXPECT_EQ(reloaded->interpreter->tensor(alias)->data.data(),
            reloaded->interpreter->tensor(constant)->data.data());
}

// Applies a delegate whose kernel takes `nodes`; each payload names the
// size of its partition.
absl::Status DelegateNodes(Interpreter& interpreter, std::vector<int> nodes,
                           const std::string& kernel_name) {
  Delegate delegate;
  // Captures `nodes` and `kernel_name` by reference, so it must not be called after this function
  // returns.
  delegate.Prepare = [&](Context* context, Delegate* self) {
    Registration kernel;
    kernel.custom_name = kernel_name;
    // Runs once for each partition, with its DelegateParams passed as a char pointer. The string
    // it allocates becomes the node's user_data and is owned by the node until `free` deletes it.
    kernel.init = [](Context*, const char* buffer, size_t) -> void* {
      const auto* params = reinterpret_cast<const DelegateParams*>(buffer);
      return new std::string("nodes:" +
                             std::to_string(params->nodes_to_replace.size()));
    };
    // The cast must name the type that init allocated, since deleting through a void pointer would
    // not run the string's destructor.
    kernel.free = [](Context*, void* payload) {
      delete static_cast<std::string*>(payload);
    };
    return context->ReplaceNodeSubsetsWithDelegateKernels(kernel, nodes, self);
  };
  return interpreter.ModifyGraphWithDelegate(&delegate);
}

// Works only for nodes whose user_data is the std::string made in DelegateNodes, because the cast
// is unchecked. The characters are copied without a terminating zero.
SubgraphWriter::CustomWriter PayloadWriter() {
  return [](Subgraph& subgraph, int node_index, std::vector<uint8_t>* options,
            schema::CustomOptionsFormat* format) {
    const auto* payload = static_cast<const std::string*>(
        subgraph.node_and_registration(node_index)->first.user_data);
    options->assign(payload->begin(), payload->end());
    *format = schema::CustomOptionsFormat::FLEXBUFFERS;
    return absl::OkStatus();
  };
}

TEST(SubgraphWriterTest, DelegateNodesAreWrittenThroughTheCustomWriter) {
  auto loaded = Load(SmallModel());
  Subgraph& subgraph = loaded->interpreter->primary_subgraph();
  // Nodes 0 and 1 are the whole graph and adjacent, so they merge into one kernel node.
  ASSERT_TRUE(
      DelegateNodes(*loaded->interpreter, {0, 1}, "korvex-custom-op").ok());

  SubgraphWriter writer(&subgraph);
  ASSERT_TRUE(
      writer.RegisterCustomWriter("korvex-custom-op", PayloadWriter()).ok());
  EXPECT_EQ(
      writer.RegisterCustomWriter("korvex-custom-op", PayloadWriter()).code(),
      absl::StatusCode::kAlreadyExists);
  // The front end drops constants from delegate node inputs.
  auto& delegate_node =
      subgraph.node_and_registration(subgraph.execution_plan()[0])->first;
  // Assigns through a reference into the subgraph, so the writer sees the change. It must come
  // before CollectUnusedTensors, or weights and bias would still count as read.
  delegate_node.inputs = {0};
  // The plan now holds one node, which reads tensor 0 and writes tensor 5, so tensors 1 to 4 are
  // unused.
  writer.SetUnusedTensors(
      CollectUnusedTensors(subgraph, subgraph.execution_plan()));
  auto reloaded = Load(writer.GetBuffer().value());

  Interpreter& interpreter = *reloaded->interpreter;
  ASSERT_EQ(interpreter.execution_plan().size(), 1u);
  const auto& [node, registration] = *interpreter.node_and_registration(0);
  EXPECT_EQ(registration.builtin_code,
            static_cast<int32_t>(BuiltinOperator::CUSTOM));
  EXPECT_EQ(registration.custom_name, "korvex-custom-op");
  // The payload comes back as the loaded node's custom data; 2 is the number of nodes its kernel
  // replaced.
  EXPECT_EQ(std::string(node.custom_initial_data.begin(),
                        node.custom_initial_data.end()),
            "nodes:2");
  // Only the graph input and output are left: no constants, no activations.
  EXPECT_EQ(interpreter.tensors_size(), 2u);
  EXPECT_THAT(node.inputs, ElementsAre(interpreter.inputs()[0]));
  EXPECT_THAT(node.outputs, ElementsAre(interpreter.outputs()[0]));
  EXPECT_EQ(reloaded->model->GetModel()->buffers()->size(), 1u);
}

TEST(SubgraphWriterTest, TwoDelegateNodesShareOneOperatorCode) {
  ModelBuilder builder;
  int tensor = builder.AddInput(TensorType::INT8, {1, 4}, "input");
  // Builds a chain: each new tensor is the output of one operator and the input of the next.
  for (BuiltinOperator op :
       {BuiltinOperator::RELU, BuiltinOperator::TANH, BuiltinOperator::RELU}) {
    const int next = builder.AddTensor(TensorType::INT8, {1, 4}, "t");
    builder.AddOperator(op, {tensor}, {next});
    tensor = next;
  }
  builder.AddOutput(tensor);
  auto loaded = Load(builder.Build());
  // Node 1 stays outside the delegate and lies between the two, reading from node 0 and feeding
  // node 2. They therefore cannot merge and become two kernel nodes.
  ASSERT_TRUE(
      DelegateNodes(*loaded->interpreter, {0, 2}, "korvex-custom-op").ok());
  SubgraphWriter writer(&loaded->interpreter->primary_subgraph());
  ASSERT_TRUE(
      writer.RegisterCustomWriter("korvex-custom-op", PayloadWriter()).ok());
  auto reloaded = Load(writer.GetBuffer().value());
  const schema::Model& model = *reloaded->model->GetModel();
  // One code for the custom operator and one for TANH. The delegate nodes are written first and
  // third, around TANH.
  EXPECT_EQ(model.operator_codes()->size(), 2u);
  EXPECT_EQ(model.subgraphs()->Get(0)->operators()->Get(0)->opcode_index(),
            model.subgraphs()->Get(0)->operators()->Get(2)->opcode_index());
}

TEST(SubgraphWriterTest, DelegateNodeWithoutCustomWriterFails) {
  auto loaded = Load(SmallModel());
  // Delegation itself succeeds; the missing writer is reported only when the model is written.
  ASSERT_TRUE(DelegateNodes(*loaded->interpreter, {0}, "other-kernel").ok());
  SubgraphWriter writer(&loaded->interpreter->primary_subgraph());
  EXPECT_THAT(writer.GetBuffer().status().message(),
              HasSubstr("no custom writer is registered for \"other-kernel\""));
}

TEST(SubgraphWriterTest, CustomInputsAndOutputsMustCloseTheGraph) {
  auto loaded = Load(SmallModel());
  SubgraphWriter writer(&loaded->interpreter->primary_subgraph());
  // TANH reads "hidden", which only the FULLY_CONNECTED node computes.
  EXPECT_THAT(writer.SetCustomInputOutput({0}, {5}, {1}).message(),
              HasSubstr("reads tensor 4"));
  // Node 0 computes only tensor 4, so output 5 has no source.
  EXPECT_THAT(writer.SetCustomInputOutput({0}, {5}, {0}).message(),
              HasSubstr("Output 5 is computed by none"));
  // A plan that lists a node twice is refused, and so is tensor 42, since the model has only six.
  EXPECT_FALSE(writer.SetCustomInputOutput({0}, {4}, {0, 0}).ok());
  EXPECT_FALSE(writer.SetCustomInputOutput({42}, {4}, {0}).ok());
  // With "hidden" as the graph input, TANH alone is a complete graph. The refused calls before it
  // do not prevent this one from taking effect.
  EXPECT_TRUE(writer.SetCustomInputOutput({4}, {5}, {1}).ok());
  auto reloaded = Load(writer.GetBuffer().value());
  EXPECT_EQ(reloaded->interpreter->execution_plan().size(), 1u);
}

}  // namespace
}  // namespace korvex::tflite
