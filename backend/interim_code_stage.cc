#include "backend/interim_code_stage.h"

#include <string>
#include <utility>

#include "absl/strings/str_cat.h"
#include "backend/model_compilation.h"
#include "emit/compute_node_operation.h"
#include "isa/id_manager.h"
#include "isa/instruction_encoder.h"
#include "loops/sync/parallelism.h"
#include "model/layers/layer_data_types.h"
#include "support/logging.h"
#include "support/status_macros.h"
#include "tiles/tensor_graph/graph_dependencies.h"

namespace korvex::backend {
namespace {

absl::Status ForLayer(const Layer& layer, const absl::Status& status) {
  if (status.ok()) return status;
  return absl::Status(status.code(),
                      absl::StrCat(layer.name(), ": ", status.message()));
}

}  // namespace

absl::StatusOr<std::vector<isa::InstructionProto>> ComputeNodeInstructions(
    const emit::InstructionEmitter& emitter, const tiles::SyncFlags& sync_flags,
    const Layer& layer, const tiles::TensorGraph& graph) {
  const ChipConfig& config = emitter.config();
  const int32_t rows = config.tile_config().tile_rows();
  const int32_t columns = config.tile_config().tile_columns();
  const GenericGraph<int32_t> dependencies =
      tiles::BuildTensorGraphDependencyGraph(graph, /*flow_only=*/true);
  std::vector<isa::InstructionProto> instructions;
  for (const auto& node : graph.nodes()) {
    if (!node->IsCompute()) continue;
    const tiles::TensorGraphCompute& compute = *node->AsCompute();
    absl::StatusOr<isa::InstructionProto> operation =
        emit::TensorOperationForComputeNode(config, graph, dependencies,
                                            compute, &sync_flags);
    if (!operation.ok()) return ForLayer(layer, operation.status());
    isa::InstructionProto& instruction = *operation;
    if (!compute.placement.has_value() ||
        !compute.placement->tile.has_value()) {
      return ForLayer(layer,
                      absl::InternalError(absl::StrCat(
                          graph.name(), "::", compute.Name(), " has no tile")));
    }
    const tiles::TileCoord tile = *compute.placement->tile;
    for (int32_t i = 0; i < rows * columns; ++i) {
      instruction.add_tile_enables(i == tile.first * columns + tile.second);
    }
    instruction.set_sequence_number(0);
    const int32_t output_type = layer.layer_proto().output_type().data_type();
    absl::Status status = emitter.TensorOperationParts(
        layer, LayerInputDataType(layer, 0), output_type, instruction);
    if (status.ok()) {
      status = emitter.operand_builder().Operands(
          *instruction.mutable_tensor_operation());
    }
    if (!status.ok()) {
      return ForLayer(layer, absl::Status(status.code(),
                                          absl::StrCat(instruction.name(), ": ",
                                                       status.message())));
    }
    emitter.operand_builder().SetInstructionField5(instruction);
    instructions.push_back(std::move(instruction));
  }
  return instructions;
}

absl::Status GenerateInterimModelCode(ModelCompilation& compilation,
                                      const ParameterCachingInfo* /*info*/) {
  const tiles::ModelCompileState* state = compilation.compile_state();
  if (state == nullptr) return absl::OkStatus();
  const ChipConfig& config = compilation.config();
  const emit::InstructionEmitter emitter(&config, &compilation.options());
  const Parallelism parallelism(config, compilation.options().parallelism());
  const isa::IdManager ids(config);
  const tiles::SyncFlags sync_flags(&config, &config.interconnect(),
                                    &parallelism, &ids);
  isa::InstructionEncoder encoder(config);
  InterimCodeSummary summary;
  for (const Layer* layer : state->layers()) {
    for (const auto& graph : state->Record(*layer).graphs) {
      KORVEX_ASSIGN_OR_RETURN(
          std::vector<isa::InstructionProto> instructions,
          ComputeNodeInstructions(emitter, sync_flags, *layer, *graph));
      size_t index = 0;
      for (const auto& node : graph->nodes()) {
        if (!node->IsCompute()) continue;
        const isa::InstructionProto& instruction = instructions[index++];
        absl::Status status = encoder.EncodeAndPad(instruction);
        if (!status.ok()) {
          return ForLayer(
              *layer,
              absl::Status(status.code(), absl::StrCat(instruction.name(), ": ",
                                                       status.message())));
        }
        ++summary.operations_by_compute_kind[node->AsCompute()->compute_type];
      }
    }
    summary.encoded_bits += encoder.bit_length();
    encoder.Reset();
  }
  for (const auto& [kind, count] : summary.operations_by_compute_kind) {
    KORVEX_VLOG(1) << compilation.model().model().name() << ": " << count
                   << " tensor operations of compute kind " << kind;
  }
  compilation.set_interim_code_summary(std::move(summary));
  return absl::OkStatus();
}

}  // namespace korvex::backend
