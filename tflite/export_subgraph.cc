/*
 * Serializes the part of a graph that one delegate kernel replaced into a standalone model, either
 * as a string or as the built buffer.
 */
#include "tflite/export_subgraph.h"

#include "support/status_macros.h"
#include "tflite/model_builder.h"
#include "tflite/subgraph_writer.h"

namespace korvex::tflite {

absl::StatusOr<std::string> ExportSubgraphToFlatbuffer(
    Context* context, const DelegateParams& params,
    const std::vector<int>& input_tensors) {
  absl::StatusOr<flatbuffers::DetachedBuffer> built =
      ExportSubgraphToBuiltFlatbuffer(context, params, input_tensors);
  if (!built.ok()) return built.status();
  // The string takes its own copy, as the buffer is destroyed on return.
  return std::string(BytesOf(*built));
}

absl::StatusOr<flatbuffers::DetachedBuffer> ExportSubgraphToBuiltFlatbuffer(
    Context* context, const DelegateParams& params,
    const std::vector<int>& input_tensors) {
  Subgraph& subgraph = context->subgraph();
  SubgraphWriter writer(&subgraph);
  writer.SetUnusedTensors(
      CollectUnusedTensors(subgraph, params.nodes_to_replace));
  // The caller chooses the inputs, while outputs and nodes come from the partition.
  KORVEX_RETURN_IF_ERROR(writer.SetCustomInputOutput(
      input_tensors, params.output_tensors, params.nodes_to_replace));
  return writer.GetBuiltBuffer();
}

}  // namespace korvex::tflite
