#include "tflite/export_subgraph.h"

#include "support/status_macros.h"
#include "tflite/subgraph_writer.h"

namespace korvex::tflite {

absl::StatusOr<std::string> ExportSubgraphToFlatbuffer(
    Context* context, const DelegateParams& params,
    const std::vector<int>& input_tensors) {
  Subgraph& subgraph = context->subgraph();
  SubgraphWriter writer(&subgraph);
  writer.SetUnusedTensors(
      CollectUnusedTensors(subgraph, params.nodes_to_replace));
  KORVEX_RETURN_IF_ERROR(writer.SetCustomInputOutput(
      input_tensors, params.output_tensors, params.nodes_to_replace));
  return writer.GetBuffer();
}

}  // namespace korvex::tflite
