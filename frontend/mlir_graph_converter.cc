#include "frontend/mlir_graph_converter.h"

#include <string>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "frontend/mlir_road_support.h"
#include "frontend/op_support_code.h"
#include "mlir/driver/subgraph_conversion.h"
#include "support/logging.h"
#include "support/status_macros.h"
#include "tflite/builtin_names.h"
#include "tflite/schema_generated.h"

namespace korvex::frontend {
namespace {

using Op = tflite::schema::BuiltinOperator;

ModelCompileSpec Direct(ModelCompileSpec model_spec) {
  model_spec.set_use_direct_converter(true);
  return model_spec;
}

}  // namespace

TfLiteMlirGraphConverter::TfLiteMlirGraphConverter(
    ModelCompileSpec model_spec, int32_t min_runtime_version,
    OperationLog* operation_log, const absl::flat_hash_set<int>& kept_on_cpu,
    bool direct_fallback, absl::flat_hash_set<int>* for_the_cpu)
    : selection_(model_spec, min_runtime_version, operation_log),
      for_the_cpu_(for_the_cpu) {
  selection_.KeepOnCpu(kept_on_cpu);
  if (!direct_fallback) return;
  selection_.state().set_direct_fallback(true);
  direct_ = std::make_unique<TfLiteGraphConverter>(
      Direct(std::move(model_spec)), min_runtime_version, &direct_log_);
  direct_->KeepOnCpu(kept_on_cpu);
}

absl::Status TfLiteMlirGraphConverter::SelectNodes(tflite::Context* context,
                                                   std::vector<int>* selected) {
  KORVEX_RETURN_IF_ERROR(selection_.SelectNodes(context, selected));
  if (direct_ == nullptr) return absl::OkStatus();
  // The direct road's own judgement of each node, made before any
  // partition replaces them.
  direct_log_.Clear();
  std::vector<int> ignored;
  KORVEX_RETURN_IF_ERROR(direct_->SelectNodes(context, &ignored));
  direct_nodes_.clear();
  for (int n = 0; n < direct_log_.node_codes_size(); ++n) {
    const int32_t c = direct_log_.node_codes(n);
    if (c == support_code::kSupported ||
        c == support_code::kMoreThanOneSubgraph) {
      direct_nodes_.insert(n);
    }
  }
  return absl::OkStatus();
}

absl::Status TfLiteMlirGraphConverter::MlirRefusal(
    const tflite::DelegateParams& params) {
  const ConverterState& state = selection_.state();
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
    if (it == producers.end() || !live.insert(it->second).second) continue;
    for (int input : state.node(it->second).first->inputs) {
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
      return absl::Status(refused.code(),
                          absl::StrCat("node ", n, ": ", refused.message()));
    }
  }
  return absl::OkStatus();
}

bool TfLiteMlirGraphConverter::TranslatesDirectly(
    const std::vector<int>& nodes) {
  if (direct_ == nullptr || nodes.empty()) return false;
  ConverterState& state = direct_->state();
  // The translation checks each node against the first one's data type.
  state.partition_reference_type =
      state.tensor(state.node(nodes.front()).first->outputs[0]).type;
  for (int n : nodes) {
    if (!direct_nodes_.contains(n)) return false;
    const auto [node, registration] = state.node(n);
    if (registration->builtin_code != static_cast<int32_t>(Op::QUANTIZE) &&
        direct_->CheckNodeSupport(*node, *registration) !=
            support_code::kSupported) {
      return false;
    }
  }
  return true;
}

absl::StatusOr<std::unique_ptr<LayerGraph>> TfLiteMlirGraphConverter::Translate(
    tflite::Context* context, const tflite::DelegateParams& params,
    const std::vector<int>& input_tensors) {
  absl::Status reason =
      direct_ == nullptr ? absl::OkStatus() : MlirRefusal(params);
  if (reason.ok()) {
    absl::StatusOr<std::unique_ptr<LayerGraph>> graph =
        mlir::veltran_layer::ConvertSubgraphToVtl(context, params,
                                                  input_tensors);
    if (graph.ok() || direct_ == nullptr) return graph;
    reason = graph.status();
  }
  if (!TranslatesDirectly(params.nodes_to_replace)) {
    if (for_the_cpu_ != nullptr) {
      std::vector<std::string> names;
      for (int n : params.nodes_to_replace) {
        if (direct_nodes_.contains(n)) continue;
        for_the_cpu_->insert(n);
        names.push_back(
            absl::StrCat(tflite::BuiltinOperatorName(
                             selection_.state().node(n).second->builtin_code),
                         " (node ", n, ")"));
      }
      KORVEX_VLOG(1) << "Kept on the CPU, for the rest of a partition to "
                        "translate directly: "
                     << absl::StrJoin(names, ", ") << ": " << reason.message();
    }
    return reason;
  }
  KORVEX_VLOG(1) << "A partition translates directly: " << reason.message();
  absl::StatusOr<std::unique_ptr<LayerGraph>> graph =
      direct_->Translate(context, params, input_tensors);
  if (graph.ok()) return graph;
  return absl::Status(
      reason.code(),
      absl::StrCat(reason.message(), "; directly: ", graph.status().message()));
}

}  // namespace korvex::frontend
