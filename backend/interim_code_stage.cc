#include "backend/interim_code_stage.h"

#include <string>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "backend/model_compilation.h"
#include "emit/compute_node_operation.h"
#include "emit/instruction_list.h"
#include "isa/id_manager.h"
#include "isa/instruction_encoder.h"
#include "loops/sync/parallelism.h"
#include "model/layers/layer_data_types.h"
#include "model/layers/layer_kinds.h"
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

absl::StatusOr<std::vector<TileOperation>> ComputeNodeOperations(
    const emit::InstructionEmitter& emitter, const tiles::SyncFlags& sync_flags,
    const Layer& layer, const tiles::TensorGraph& graph) {
  const ChipConfig& config = emitter.config();
  const GenericGraph<int32_t> dependencies =
      tiles::BuildTensorGraphDependencyGraph(graph, /*flow_only=*/true);
  std::vector<TileOperation> operations;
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
    operations.push_back({*compute.placement->tile, std::move(instruction)});
  }
  return operations;
}

absl::StatusOr<std::vector<isa::InstructionProto>> ComputeNodeInstructions(
    const emit::InstructionEmitter& emitter, const tiles::SyncFlags& sync_flags,
    const Layer& layer, const tiles::TensorGraph& graph) {
  KORVEX_ASSIGN_OR_RETURN(
      std::vector<TileOperation> operations,
      ComputeNodeOperations(emitter, sync_flags, layer, graph));
  const int32_t columns = emitter.config().tile_config().tile_columns();
  const int32_t tiles = emitter.config().tile_config().tile_rows() * columns;
  std::vector<isa::InstructionProto> instructions;
  for (TileOperation& operation : operations) {
    isa::InstructionProto& instruction = operation.instruction;
    const int32_t flat = operation.tile.first * columns + operation.tile.second;
    for (int32_t i = 0; i < tiles; ++i) instruction.add_tile_enables(i == flat);
    instruction.set_sequence_number(0);
    instructions.push_back(std::move(instruction));
  }
  return instructions;
}

absl::StatusOr<emit::SpillMemoryLayout> LayOutSpillMemory(
    const tiles::ModelCompileState& state, const CompilerOptions& options) {
  absl::flat_hash_map<const Layer*, const LayerTileInfo*> tile_infos;
  for (const tiles::LayerTiles& tiles : state.layer_tile_infos()) {
    tile_infos[tiles.layer] = &tiles.info;
  }
  std::vector<emit::SpillLayoutLayer> layers;
  for (const Layer* layer : state.layers()) {
    emit::SpillLayoutLayer entry{layer, {}};
    auto it = tile_infos.find(layer);
    if (it != tile_infos.end()) {
      for (const std::vector<TileInfo>& row : it->second->rows) {
        for (const TileInfo& tile : row) {
          entry.entries.push_back({tile.output_buffer, tile.input_buffers});
        }
      }
    }
    layers.push_back(std::move(entry));
  }
  emit::SpillMemoryLayout layout(&state.config(), &options);
  KORVEX_RETURN_IF_ERROR(layout.Allocate(layers));
  return layout;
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
  InterimCodeSummary summary;
  // One list per layer: its operations merged per tile. Every compute node
  // runs on bank 0 of its tile until banks are assigned.
  std::vector<std::vector<isa::InstructionProto>> programs;
  const int32_t bank = 0;
  for (const Layer* layer : state->layers()) {
    emit::InstructionList list(config, compilation.options().parallelism());
    for (const auto& graph : state->Record(*layer).graphs) {
      KORVEX_ASSIGN_OR_RETURN(
          std::vector<TileOperation> operations,
          ComputeNodeOperations(emitter, sync_flags, *layer, *graph));
      size_t index = 0;
      for (const auto& node : graph->nodes()) {
        if (!node->IsCompute()) continue;
        const TileOperation& operation = operations[index++];
        list.Add(0, operation.tile, {&bank, 1}, operation.instruction);
        ++summary.operations_by_compute_kind[node->AsCompute()->compute_type];
      }
    }
    list.Finalize(programs.emplace_back());
  }
  std::vector<std::vector<isa::InstructionProto>*> numbered;
  for (auto& program : programs) numbered.push_back(&program);
  emit::NumberTileInstructions(config, /*parameter_caching=*/false, numbered);

  isa::InstructionEncoder encoder(config);
  for (size_t i = 0; i < programs.size(); ++i) {
    const Layer& layer = *state->layers()[i];
    for (const isa::InstructionProto& instruction : programs[i]) {
      absl::Status status = encoder.EncodeAndPad(instruction);
      if (!status.ok()) {
        return ForLayer(
            layer,
            absl::Status(status.code(), absl::StrCat(instruction.name(), ": ",
                                                     status.message())));
      }
    }
    summary.merged_instructions += static_cast<int64_t>(programs[i].size());
    summary.encoded_bits += encoder.bit_length();
    encoder.Reset();
  }

  absl::StatusOr<emit::SpillMemoryLayout> spill =
      LayOutSpillMemory(*state, compilation.options());
  if (!spill.ok()) {
    return absl::Status(
        spill.status().code(),
        absl::StrCat(compilation.model().model().name(),
                     ": spill memory: ", spill.status().message()));
  }
  for (const Layer* layer : state->layers()) {
    if (layer->kind() == layer_kind::kSpill &&
        emit::TakesPartInSpillLayout(*layer)) {
      summary.spill_blocks.push_back({layer->name(), spill->ForLayer(*layer)});
    }
  }
  summary.spill_bytes = spill->total();

  for (const auto& [kind, count] : summary.operations_by_compute_kind) {
    KORVEX_VLOG(1) << compilation.model().model().name() << ": " << count
                   << " tensor operations of compute kind " << kind;
  }
  KORVEX_VLOG(1) << compilation.model().model().name() << ": "
                 << summary.merged_instructions
                 << " tile instructions after merging; spill region of "
                 << summary.spill_bytes << " bytes";
  compilation.set_interim_code_summary(std::move(summary));
  return absl::OkStatus();
}

}  // namespace korvex::backend
