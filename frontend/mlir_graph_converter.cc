/*
 * Chooses nodes for the MLIR road and converts each chosen partition to a layer graph. Selection
 * is handed to the direct road's converter, and the same object's state later supplies the nodes
 * that Translate checks, as in the test, where SelectNodes runs before Translate. Translate
 * returns the first refusal it meets, and calls the MLIR conversion only when there is none.
 */
#include "frontend/mlir_graph_converter.h"

#include <string>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "frontend/mlir_road_support.h"
#include "mlir/driver/subgraph_conversion.h"
#include "support/status_macros.h"
#include "tflite/builtin_names.h"

namespace korvex::frontend {

TfLiteMlirGraphConverter::TfLiteMlirGraphConverter(
    ModelCompileSpec model_spec, int32_t min_runtime_version,
    OperationLog* operation_log, const absl::flat_hash_set<int>& kept_on_cpu)
    : selection_(std::move(model_spec), min_runtime_version, operation_log) {
  selection_.KeepOnCpu(kept_on_cpu);
}

absl::Status TfLiteMlirGraphConverter::SelectNodes(tflite::Context* context,
                                                   std::vector<int>* selected) {
  return selection_.SelectNodes(context, selected);
}

absl::Status TfLiteMlirGraphConverter::MlirRefusal(
    const tflite::DelegateParams& params) {
  const ConverterState& state = selection_.state();
  // Tested first: with no output the walk below would start empty, and the first node would be
  // reported as dead instead of the real reason.
  if (params.output_tensors.empty()) {
    return absl::FailedPreconditionError("the partition has no output");
  }
  // Every operation the conversion would drop as dead: those whose results
  // reach none of the partition's outputs through its nodes.
  absl::flat_hash_map<int, int> producers;
  for (int n : params.nodes_to_replace) {
    for (int t : state.node(n).first->outputs) producers[t] = n;
  }
  absl::flat_hash_set<int> live;
  std::vector<int> tensors(params.output_tensors.begin(),
                           params.output_tensors.end());
  while (!tensors.empty()) {
    const int t = tensors.back();
    tensors.pop_back();
    const auto it = producers.find(t);
    // A tensor no listed node produces ends its branch. A failed insert means the node's inputs
    // were pushed before, so each node is expanded once and the walk ends. With outputs {y} and
    // nodes RELU (0) and RELU6 (1) both reading x, live becomes {1} and node 0 is refused below.
    if (it == producers.end() || !live.insert(it->second).second) continue;
    for (int input : state.node(it->second).first->inputs) {
      // Omitted optional inputs hold a marker rather than a tensor index, so they lead to no
      // producer.
      if (input != tflite::kOptionalTensor) tensors.push_back(input);
    }
  }
  for (int n : params.nodes_to_replace) {
    const auto [node, registration] = state.node(n);
    if (!live.contains(n)) {
      return absl::FailedPreconditionError(
          absl::StrCat("node ", n, " (",
                       tflite::BuiltinOperatorName(registration->builtin_code),
                       "): no output of the partition reads its results"));
    }
    if (absl::Status refused =
            MlirConversionRefusal(state, *node, registration->builtin_code);
        !refused.ok()) {
      // Keeps the refusal's status code and only prefixes the node index, so callers can still
      // tell kinds of refusal apart.
      return absl::Status(refused.code(),
                          absl::StrCat("node ", n, ": ", refused.message()));
    }
  }
  return absl::OkStatus();
}

absl::StatusOr<std::unique_ptr<LayerGraph>> TfLiteMlirGraphConverter::Translate(
    tflite::Context* context, const tflite::DelegateParams& params,
    const std::vector<int>& input_tensors) {
  KORVEX_RETURN_IF_ERROR(MlirRefusal(params));
  return mlir::veltran_layer::ConvertSubgraphToVtl(context, params,
                                                   input_tensors);
}

}  // namespace korvex::frontend
