// libFuzzer target: arbitrary bytes through loading, graph building and
// write-back. Bad bytes must give an error status, never a crash; and any
// model that loads must write back to a model that loads again.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "tflite/flatbuffer_model.h"
#include "tflite/interpreter_builder.h"
#include "tflite/op_resolver.h"
#include "tflite/subgraph_writer.h"

namespace korvex::tflite {
namespace {

// Reads everything the front end reads, so that a bad view would show.
size_t TouchGraph(Interpreter& interpreter) {
  size_t sum = 0;
  for (size_t s = 0; s < interpreter.subgraphs_size(); ++s) {
    Subgraph& subgraph = *interpreter.subgraph(static_cast<int>(s));
    for (const Tensor& tensor : subgraph.tensors()) {
      for (uint8_t byte : tensor.data) sum += byte;
      sum += tensor.dims.size() + tensor.quantization.scale.size();
    }
    for (int node_index : subgraph.execution_plan()) {
      const auto& [node, registration] =
          *subgraph.node_and_registration(node_index);
      for (int tensor : node.inputs) {
        if (tensor != kOptionalTensor) sum += subgraph.tensor(tensor)->bytes;
      }
      for (int tensor : node.outputs) sum += subgraph.tensor(tensor)->bytes;
      for (uint8_t byte : node.custom_initial_data) sum += byte;
      sum += registration.custom_name.size();
    }
  }
  return sum;
}

}  // namespace
}  // namespace korvex::tflite

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace korvex::tflite;
  auto model = FlatBufferModel::VerifyAndBuildFromBuffer(
      reinterpret_cast<const char*>(data), size);
  if (!model.ok()) return 0;
  BuiltinOpResolver resolver;
  auto interpreter = InterpreterBuilder(**model, resolver).Build();
  if (!interpreter.ok()) return 0;
  volatile size_t sink = TouchGraph(**interpreter);
  (void)sink;

  SubgraphWriter writer(&(*interpreter)->primary_subgraph());
  auto written = writer.GetBuffer();
  if (!written.ok()) return 0;
  auto reloaded = FlatBufferModel::VerifyAndBuildFromBuffer(*written);
  absl::Status status = reloaded.status();
  if (status.ok()) {
    status = InterpreterBuilder(**reloaded, resolver).Build().status();
  }
  if (!status.ok()) {
    std::fprintf(stderr, "The written model does not load: %s\n",
                 std::string(status.message()).c_str());
    std::abort();
  }
  return 0;
}
