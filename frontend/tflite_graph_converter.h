#ifndef KORVEX_FRONTEND_TFLITE_GRAPH_CONVERTER_H_
#define KORVEX_FRONTEND_TFLITE_GRAPH_CONVERTER_H_

// Node selection over a TensorFlow Lite graph, with the direct translation
// of each partition into a layer graph.

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "absl/container/flat_hash_set.h"
#include "absl/status/status.h"
#include "config/compile_request.pb.h"
#include "config/compile_response.pb.h"
#include "frontend/converter_state.h"
#include "frontend/graph_converter.h"

namespace korvex::frontend {

class TfLiteGraphConverter : public GraphConverter {
 public:
  // `operation_log`, when given, receives every node's support code and
  // status letter; it must outlive the converter.
  TfLiteGraphConverter(ModelCompileSpec model_spec, int32_t min_runtime_version,
                       OperationLog* operation_log = nullptr);

  absl::Status SelectNodes(tflite::Context* context,
                           std::vector<int>* selected) override;
  // Never fails: its checks are fatal, the partition having passed
  // selection.
  absl::StatusOr<std::unique_ptr<LayerGraph>> Translate(
      tflite::Context* context, const tflite::DelegateParams& params,
      const std::vector<int>& input_tensors) override;

  // The node-level decision: the graph's size limit, the rank rule of the
  // direct translation and the data-type rule.
  int32_t CheckNodeSupport(const tflite::Node& node,
                           const tflite::Registration& registration) const;

  ConverterState& state() { return state_; }

  // Nodes (by index) that selection keeps on the CPU as too large: the
  // back end refused a layer of theirs in an earlier compile.
  void KeepOnCpu(absl::flat_hash_set<int> nodes) {
    kept_on_cpu_ = std::move(nodes);
  }

 private:
  ConverterState state_;
  OperationLog* operation_log_;
  absl::flat_hash_set<int> kept_on_cpu_;
  // The execution plan at selection.
  std::vector<int> node_list_;
};

// The direct translation names layers after their tensors: INVALID_ARGUMENT
// when a run-time tensor that the nodes (indices) read or write has no name
// or shares it with another of their tensors.
absl::Status CheckPartitionTensorNames(const tflite::Subgraph& subgraph,
                                       const std::vector<int>& nodes);

// Every name of the settings' intermediate tensors (field 1) and input
// tensors (field 7) must be the name of a tensor of `subgraph`: otherwise
// INVALID_ARGUMENT "The intermediate tensor <name> is not in the input
// model." (or "The input tensor ...").
absl::Status CheckTensorNamesInModel(const tflite::Subgraph& subgraph,
                                     const ModelCompileSpec& model_spec);

}  // namespace korvex::frontend

#endif  // KORVEX_FRONTEND_TFLITE_GRAPH_CONVERTER_H_
