// libFuzzer target: arbitrary bytes through loading, graph building,
// write-back, delegation and partition export. Bad bytes must give an error
// status, never a crash; and every model written from one that loaded must
// load again.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "tflite/export_subgraph.h"
#include "tflite/flatbuffer_model.h"
#include "tflite/interpreter_builder.h"
#include "tflite/op_resolver.h"
#include "tflite/subgraph_writer.h"

namespace korvex::tflite {
namespace {

// Reads everything the front end reads, so that a bad view would show.
size_t TouchGraph(Interpreter& interpreter) {
  // Returned to the caller so that the reads have a use and are not optimised away.
  size_t sum = 0;
  for (size_t s = 0; s < interpreter.subgraphs_size(); ++s) {
    Subgraph& subgraph = *interpreter.subgraph(static_cast<int>(s));
    for (const Tensor& tensor : subgraph.tensors()) {
      // Visits each byte, so a span reaching past its allocation is read where a memory checker
      // can catch it.
      for (uint8_t byte : tensor.data) sum += byte;
      sum += tensor.dims.size() + tensor.quantization.scale.size();
    }
    for (int node_index : subgraph.execution_plan()) {
      const auto& [node, registration] =
          *subgraph.node_and_registration(node_index);
      for (int tensor : node.inputs) {
        // An absent optional input has no tensor, so there is nothing to look up.
        if (tensor != kOptionalTensor) sum += subgraph.tensor(tensor)->bytes;
      }
      for (int tensor : node.outputs) sum += subgraph.tensor(tensor)->bytes;
      for (uint8_t byte : node.custom_initial_data) sum += byte;
      sum += registration.custom_name.size();
    }
  }
  return sum;
}

// Takes bytes this program wrote itself, so an error here points to the writer or the loader and
// not to bad input.
void ExpectLoads(const std::string& bytes, const OpResolver& resolver) {
  auto model = FlatBufferModel::VerifyAndBuildFromBuffer(bytes);
  absl::Status status = model.status();
  if (status.ok())
    status = InterpreterBuilder(**model, resolver).Build().status();
  if (!status.ok()) {
    std::fprintf(stderr, "A written model does not load: %s\n",
                 std::string(status.message()).c_str());
    // libFuzzer notices a failure when the process dies, so printing the message is not enough.
    std::abort();
  }
}

// Delegates every other node of the plan, exporting each partition, and
// writes the delegated graph.
void DelegateAndWrite(Interpreter& interpreter, const OpResolver& resolver) {
  Delegate delegate;
  delegate.Prepare = [&resolver](Context* context, Delegate* self) {
    absl::StatusOr<absl::Span<const int>> plan = context->GetExecutionPlan();
    if (!plan.ok()) return plan.status();
    std::vector<int> taken;
    // A plan of 0, 1, 2, 3, 4 gives 0, 2, 4. The gaps make delegated nodes alternate with nodes
    // that stay, so values can cross between them.
    for (size_t i = 0; i < plan->size(); i += 2) taken.push_back((*plan)[i]);
    Registration kernel;
    kernel.custom_name = "fuzz-kernel";
    kernel.init = [&resolver](Context* context, const char* buffer,
                              size_t) -> void* {
      const auto& params = *reinterpret_cast<const DelegateParams*>(buffer);
      std::vector<int> inputs;
      for (int tensor : params.input_tensors) {
        // Constants are to be written with their data and not become graph inputs.
        if (!context->tensor(tensor)->is_constant()) inputs.push_back(tensor);
      }
      absl::StatusOr<std::string> exported =
          ExportSubgraphToFlatbuffer(context, params, inputs);
      // An export may be refused for an odd graph; only one that succeeds has to load.
      if (exported.ok()) ExpectLoads(*exported, resolver);
      return nullptr;
    };
    return context->ReplaceNodeSubsetsWithDelegateKernels(kernel, taken, self);
  };
  // A refused delegation is an acceptable outcome, and nothing is written after it.
  if (!interpreter.ModifyGraphWithDelegate(&delegate).ok()) return;
  Subgraph& subgraph = interpreter.primary_subgraph();
  SubgraphWriter writer(&subgraph);
  (void)writer.RegisterCustomWriter(
      "fuzz-kernel", [](Subgraph&, int, std::vector<uint8_t>* options,
                        schema::CustomOptionsFormat*) {
        // These bytes become the options of the written kernel nodes. Reloading works without a
        // registration of that name, as unknown custom operators load.
        options->assign({1, 2, 3});
        return absl::OkStatus();
      });
  writer.SetUnusedTensors(
      CollectUnusedTensors(subgraph, subgraph.execution_plan()));
  absl::StatusOr<std::string> written = writer.GetBuffer();
  if (written.ok()) ExpectLoads(*written, resolver);
}

}  // namespace
}  // namespace korvex::tflite

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvex::tflite;
  auto model = FlatBufferModel::VerifyAndBuildFromBuffer(
      reinterpret_cast<const char*>(data), size);
  // A refusal counts as a good result; only a crash or an abort is a finding.
  if (!model.ok()) return 0;
  BuiltinOpResolver resolver;
  auto interpreter = InterpreterBuilder(**model, resolver).Build();
  if (!interpreter.ok()) return 0;
  // Volatile keeps the store, and with it the reads behind the sum.
  volatile size_t sink = TouchGraph(**interpreter);
  (void)sink;

  // Written before delegation, which rewrites the same interpreter, so both the plain and the
  // delegated graph are tried.
  SubgraphWriter writer(&(*interpreter)->primary_subgraph());
  auto written = writer.GetBuffer();
  if (written.ok()) ExpectLoads(*written, resolver);
  DelegateAndWrite(**interpreter, resolver);
  return 0;
}
