#include "frontend/output_model.h"

#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "frontend/custom_op_options.h"
#include "frontend/model_interpreter.h"
#include "support/status_macros.h"
#include "tflite/schema_generated.h"
#include "tflite/subgraph_join.h"
#include "tflite/subgraph_writer.h"

namespace korvex::frontend {

absl::Status CustomOpWriter(tflite::Subgraph& subgraph, int node_index,
                            std::vector<uint8_t>* custom_options,
                            tflite::schema::CustomOptionsFormat* format) {
  const auto* node = subgraph.node_and_registration(node_index);
  if (node == nullptr) {
    return absl::NotFoundError(absl::StrFormat("No node %d.", node_index));
  }
  if (node->first.delegate_params == nullptr) {
    // A node the model brought along keeps its options.
    custom_options->assign(node->first.custom_initial_data.begin(),
                           node->first.custom_initial_data.end());
    *format = node->first.custom_options_format;
    return absl::OkStatus();
  }
  if (node->first.user_data == nullptr) {
    return absl::FailedPreconditionError(
        absl::StrFormat("Node %d carries no payload.", node_index));
  }
  const auto& payload = *static_cast<const std::string*>(node->first.user_data);
  *custom_options = BuildCustomOptionsFlexbuffer({0, payload, -1});
  *format = tflite::schema::CustomOptionsFormat::FLEXBUFFERS;
  return absl::OkStatus();
}

absl::StatusOr<std::string> SerializeInterpreterModel(
    tflite::Interpreter& interpreter) {
  tflite::Subgraph& subgraph = interpreter.primary_subgraph();
  tflite::SubgraphWriter writer(&subgraph);
  KORVEX_RETURN_IF_ERROR(
      writer.RegisterCustomWriter(kKorvexCustomOpName, &CustomOpWriter));
  // Tensors that only replaced nodes used are left out.
  writer.SetUnusedTensors(
      tflite::CollectUnusedTensors(subgraph, subgraph.execution_plan()));
  if (!tflite::PlanCallsOtherSubgraphs(subgraph, subgraph.execution_plan())) {
    return writer.GetBuffer();
  }
  // A kept node calls other subgraphs (an initialisation run once, a loop
  // body): every subgraph of the model is written after the primary one, at
  // its own index, as the delegate left it untouched.
  writer.KeepSubgraphCalls();
  std::vector<std::string> parts;
  KORVEX_ASSIGN_OR_RETURN(std::string primary, writer.GetBuffer());
  parts.push_back(std::move(primary));
  for (size_t i = 1; i < interpreter.subgraphs_size(); ++i) {
    tflite::SubgraphWriter other(interpreter.subgraph(static_cast<int>(i)));
    other.KeepSubgraphCalls();
    KORVEX_ASSIGN_OR_RETURN(std::string bytes, other.GetBuffer());
    parts.push_back(std::move(bytes));
  }
  return tflite::JoinSubgraphModels(parts);
}

}  // namespace korvex::frontend
