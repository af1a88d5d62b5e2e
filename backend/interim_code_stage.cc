/*
 * Turns a model's compiled tensor graphs into encoded programs, one per layer, and records the
 * results in the compilation's summary. GenerateInterimModelCode drives the work: it lays out
 * spill memory, builds the emitter and channel services, has LayerProgram schedule and frame the
 * layers in order, then runs the whole-model passes and encodes. The layers share one sync-flag
 * mirror, so the order in which they are handled matters. ComputeNodeOperations and
 * ComputeNodeInstructions form a second path that turns a graph's compute nodes into instructions
 * without the scheduler. Failures travel back as statuses, and the summary is stored only after
 * the last step has succeeded.
 */
#include "backend/interim_code_stage.h"

#include <string>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_join.h"
#include "backend/model_compilation.h"
#include "codegen/core/spill_layout.h"
#include "codegen/layer_pieces/model_output_records.h"
#include "codegen/movement/sub_generator_factories.h"
#include "emit/compute_node_operation.h"
#include "emit/instruction_list.h"
#include "emit/parameter_stream_info.h"
#include "emit/register_allocator.h"
#include "emit/scalar_memory_allocator.h"
#include "emit/virtual_channel_manager.h"
#include "isa/id_manager.h"
#include "isa/instruction_encoder.h"
#include "isa/program_encoder.h"
#include "loops/buffers/memory_geometry.h"
#include "loops/sync/parallelism.h"
#include "model/layers/layer_data_types.h"
#include "model/layers/layer_kinds.h"
#include "program/instruction_operands.h"
#include "program/instruction_scheduler.h"
#include "program/program_optimizer.h"
#include "program/program_spacing.h"
#include "support/logging.h"
#include "support/status_macros.h"
#include "tiles/tensor_graph/graph_dependencies.h"

namespace korvex::backend {
namespace {

// Passes an OK status through, so a call's result can be wrapped without testing it first. A
// failure keeps its code and gets the layer's name in front; only code and text go into the new
// status, so payloads do not survive.
absl::Status ForLayer(const Layer& layer, const absl::Status& status) {
  if (status.ok()) return status;
  return absl::Status(status.code(),
                      absl::StrCat(layer.name(), ": ", status.message()));
}

}  // namespace

// Moves are passed over, and the first failing node ends the walk, so a caller gets the operations
// of all compute nodes or none of them.
absl::StatusOr<std::vector<TileOperation>> ComputeNodeOperations(
    const emit::InstructionEmitter& emitter, const tiles::SyncFlags& sync_flags,
    const Layer& layer, const tiles::TensorGraph& graph) {
  const ChipConfig& config = emitter.config();
  // Built once ahead of the loop because each node's operation is derived against the dependencies
  // of the whole graph.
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
    // Both the placement and the tile inside it are optional. The push_back below dereferences
    // both, so this test has to come before it.
    if (!compute.placement.has_value() ||
        !compute.placement->tile.has_value()) {
      return ForLayer(layer,
                      absl::InternalError(absl::StrCat(
                          graph.name(), "::", compute.Name(), " has no tile")));
    }
    const int32_t output_type = layer.layer_proto().output_type().data_type();
    // The operands are built only once the layer's parts are in place. A failure of either step
    // leaves through the one error return below, and a failed first step skips the second.
    absl::Status status = emitter.TensorOperationParts(
        layer, LayerInputDataType(layer, 0), output_type, instruction);
    if (status.ok()) {
      status = emitter.operand_builder().Operands(
          *instruction.mutable_tensor_operation());
    }
    // The names nest from the outside in: layer, then instruction, then the cause, as in "conv:
    // node: cause".
    if (!status.ok()) {
      return ForLayer(layer, absl::Status(status.code(),
                                          absl::StrCat(instruction.name(), ": ",
                                                       status.message())));
    }
    emitter.operand_builder().SetInstructionField5(instruction);
    // The instruction is moved out here, so nothing may read it after this line; changes to it
    // belong above.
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
    // Tiles are flattened row by row: with 4 columns, tile (1, 2) becomes 1 * 4 + 2 = 6.
    const int32_t flat = operation.tile.first * columns + operation.tile.second;
    // One flag is added per tile of the grid, in flat order. On 2 rows of 4 columns, tile (1, 2)
    // gives eight flags of which only number 6 is true.
    for (int32_t i = 0; i < tiles; ++i) instruction.add_tile_enables(i == flat);
    instruction.set_sequence_number(0);
    instructions.push_back(std::move(instruction));
  }
  return instructions;
}

absl::StatusOr<emit::SpillMemoryLayout> LayOutModelSpillMemory(
    const ModelCompilation& compilation) {
  // A compile state must exist by now, otherwise the process stops here. GenerateInterimModelCode
  // tests for null before it calls.
  KORVEX_CHECK(compilation.compile_state() != nullptr);
  absl::StatusOr<emit::SpillMemoryLayout> spill = codegen::LayOutSpillMemory(
      *compilation.compile_state(), compilation.options());
  if (!spill.ok()) {
    return absl::Status(
        spill.status().code(),
        absl::StrCat(compilation.model().model().name(),
                     ": spill memory: ", spill.status().message()));
  }
  return spill;
}

namespace {

// Why a graph waits for its layer generator, or nothing: moves through the
// ring's local memory need the generator's channels; local tensor copies
// read the per-tile bases a generator supplies.
std::string WaitsForGenerator(const ChipConfig& config,
                              const tiles::TensorGraph& graph) {
  // The objects are scanned before the moves, so a graph with both reasons to wait reports this
  // one.
  for (const auto& object : graph.objects()) {
    if (object->location.memory_type == 11) return "ring local memory";
  }
  // With this variant configured, local copies do not hold a graph back, so the scan of the moves
  // is not needed.
  if (config.tile_config().narrow_to_narrow_variant()) return "";
  for (const auto& node : graph.nodes()) {
    if (!node->IsMove()) continue;
    const tiles::TensorGraphMove& move = *node->AsMove();
    // Only the first input and first output decide. The emptiness and null tests must stay in
    // front of the location reads; a move lacking either end is not counted as a local copy.
    if (!move.inputs.empty() && !move.outputs.empty() &&
        move.inputs[0].object != nullptr && move.outputs[0].object != nullptr &&
        move.inputs[0].object->location.memory_type == 10 &&
        move.outputs[0].object->location.memory_type == 10) {
      return "local tensor copy";
    }
  }
  return "";
}

// One layer's program: its graphs scheduled and completed, framed.
absl::Status LayerProgram(
    const emit::InstructionEmitter& emitter, tiles::SyncFlags& sync_flags,
    const emit::VirtualChannelManager& channels, const Layer& layer,
    const std::vector<std::unique_ptr<tiles::TensorGraph>>& graphs,
    InterimCodeSummary& summary, std::vector<isa::InstructionProto>& program) {
  const ChipConfig& config = emitter.config();
  const program::TileBaseGrid no_bases;
  // Each layer gets an entry even when all its graphs are skipped, which keeps the summary's lists
  // in step with the layer order. The reference points into summary.scheduled and holds only while
  // nothing is appended to that vector.
  std::vector<isa::InstructionProto>& scheduled =
      summary.scheduled.emplace_back();
  for (const auto& graph : graphs) {
    const std::string waits = WaitsForGenerator(config, *graph);
    if (!waits.empty()) {
      KORVEX_VLOG(1) << layer.name() << ": " << graph->name()
                     << " waits for its generator (" << waits << ")";
      ++summary.skipped_graphs;
      continue;
    }
    // Scheduling advances the shared sync-flag mirror, so the graphs must be taken in their given
    // order. A skipped graph leaves the mirror as it was.
    absl::StatusOr<std::vector<isa::InstructionProto>> list =
        program::ScheduleInstructions(*graph, /*moves_only=*/false, no_bases,
                                      &sync_flags, &channels);
    if (!list.ok()) return list.status();
    // The count is taken from the graph's nodes, not from the scheduled list, because the
    // scheduler may share equal work between tiles: four nodes that end up as one instruction
    // still count as four.
    for (const auto& node : graph->nodes()) {
      if (node->IsCompute()) {
        ++summary.operations_by_compute_kind[node->AsCompute()->compute_type];
      }
    }
    const int32_t output_type = layer.layer_proto().output_type().data_type();
    for (isa::InstructionProto& instruction : *list) {
      // The list also holds lowered moves, which take nothing from the layer's data types.
      if (!instruction.has_tensor_operation()) continue;
      absl::Status status = emitter.TensorOperationParts(
          layer, LayerInputDataType(layer, 0), output_type, instruction);
      if (!status.ok()) {
        return absl::Status(
            status.code(),
            absl::StrCat(instruction.name(), ": ", status.message()));
      }
    }
    // Runs over the graph's whole list, after the tensor operations have received their layer
    // parts.
    KORVEX_RETURN_IF_ERROR(
        program::BuildInstructionOperands(&config, emitter.system(), *list));
    for (isa::InstructionProto& instruction : *list) {
      scheduled.push_back(instruction);
    }
  }
  // The frame puts one instruction before and one after the layer's own, so five scheduled
  // instructions make a program of seven. They are copied, not moved, because the summary keeps
  // its own list.
  KORVEX_RETURN_IF_ERROR(emitter.LoadProgram(0, program.emplace_back()));
  program.insert(program.end(), scheduled.begin(), scheduled.end());
  return emitter.Execute(program.emplace_back());
}

}  // namespace

// The caching plan is not read here. On failure the compilation keeps the summary it had, since
// the new one is built in a local and handed over at the end.
absl::Status GenerateInterimModelCode(
    ModelCompilation& compilation,
    const executable::ParameterCachingInfo* /*info*/) {
  const tiles::ModelCompileState* state = compilation.compile_state();
  // With no compile state there are no layers to work on, which counts as success and leaves the
  // summary untouched.
  if (state == nullptr) return absl::OkStatus();
  absl::StatusOr<emit::SpillMemoryLayout> spill =
      LayOutModelSpillMemory(compilation);
  if (!spill.ok()) return spill.status();

  // The model's code-generation services and its sub-generators, in the
  // order model code generation builds them.
  const codegen::CodeGenerationConfig generation(compilation.config(),
                                                 compilation.options());
  // These two are references into `generation`, which therefore has to outlive everything below
  // that uses them.
  const ChipConfig& config = generation.config;
  const CompilerOptions& options = generation.options;
  const Parallelism parallelism(config, options.parallelism());
  const isa::IdManager ids(config);
  const emit::InstructionEmitter emitter(&config, &options);
  // One mirror serves the whole model: each layer's scheduling starts from the flags the previous
  // layer left.
  tiles::SyncFlags sync_flags(&config, &config.interconnect(), &parallelism,
                              &ids);
  emit::RegisterAllocator registers(config);
  emit::ScalarMemoryAllocator scalar_memory(config);
  const tiles::MemoryGeometry geometry(config);
  emit::VirtualChannelManager channels(&config, &options, &parallelism,
                                       &emitter, &sync_flags, &ids);
  emit::ParameterStreamInfo parameter_streams;
  // The services hold plain pointers to the locals above and own none of them. Those locals must
  // stay declared before the sub-generators, so that they are destroyed after them.
  codegen::SubGeneratorServices services;
  services.base = {&generation, &parallelism, &emitter, &sync_flags, &ids};
  services.register_allocator = &registers;
  services.scalar_memory_allocator = &scalar_memory;
  services.memory_geometry = &geometry;
  services.vc_manager = &channels;
  services.spill = &*spill;
  services.parameter_stream_info = &parameter_streams;
  const codegen::SubGenerators sub_generators =
      codegen::BuildSubGenerators(services);

  InterimCodeSummary summary;
  summary.sub_generators = codegen::SubGeneratorVariants(sub_generators);
  std::vector<std::vector<isa::InstructionProto>> programs;
  for (const Layer* layer : state->layers()) {
    // Each layer appends exactly one program, so programs[i] belongs to layers()[i]; the encoding
    // loop relies on that. LayerProgram uses the new element only during its call, so later growth
    // of the vector does no harm.
    KORVEX_RETURN_IF_ERROR(
        ForLayer(*layer, LayerProgram(emitter, sync_flags, channels, *layer,
                                      state->Record(*layer).graphs, summary,
                                      programs.emplace_back())));
  }
  summary.sync_flags = sync_flags.ToString();

  // The passes over all programs of the model, as at the end of model code
  // generation.
  const program::ProgramOptimizer optimizer(options, config);
  // Works on the programs in place. The summary's scheduled lists were copied earlier and keep the
  // instructions as they were before this pass.
  optimizer.OptimizePrograms(absl::MakeSpan(programs),
                             program::kAtCodeGeneration);
  isa::InstructionProto empty_fence;
  KORVEX_RETURN_IF_ERROR(
      emitter.Fence("", emit::DummyFenceSettings(), empty_fence));
  // Spacing has to come before numbering, so that the inserted NOPs and fences are numbered too.
  program::InsertNopsAndDummyFences(
      /*load_rule=*/!config.scalar_core().unified_memory(),
      config.features().insert_dummy_fences(), empty_fence,
      absl::MakeSpan(programs));
  // The numbering sees all programs at once through pointers into `programs`, which must not grow
  // while they are in use.
  std::vector<std::vector<isa::InstructionProto>*> numbered;
  for (auto& program : programs) numbered.push_back(&program);
  emit::NumberTileInstructions(config, /*parameter_caching=*/false, numbered);

  isa::ProgramEncoder encoder(config, options);
  // The encoder keeps using the optimizer for its chunks, so the optimizer has to live as long as
  // the encoding loop.
  encoder.SetChunkOptimizer(&optimizer);
  for (size_t i = 0; i < programs.size(); ++i) {
    const Layer& layer = *state->layers()[i];
    KORVEX_RETURN_IF_ERROR(ForLayer(layer, encoder.Encode(programs[i])));
    // One encoder serves all the programs, so each program's chunks are copied out, joined in
    // chunk order, before the next Encode.
    std::string& bytes = summary.encoded.emplace_back();
    for (int32_t c = 0; c < encoder.chunk_count(); ++c) {
      const absl::Span<const uint8_t> chunk = encoder.ChunkBytes(c);
      bytes.append(chunk.begin(), chunk.end());
    }
    summary.merged_instructions += static_cast<int64_t>(programs[i].size());
    // Widened before the multiplication, so the product is formed in 64 bits: 96 bytes add 768
    // bits.
    summary.encoded_bits += static_cast<int64_t>(bytes.size()) * 8;
  }
  // Moved only now, because the loop above still reads the programs.
  summary.programs = std::move(programs);

  for (const Layer* layer : state->layers()) {
    // Both tests are needed: a spill layer that takes no part in the layout is left out, and the
    // layout is not asked for its entry.
    if (layer->kind() == layer_kind::kSpill &&
        emit::TakesPartInSpillLayout(*layer)) {
      summary.spill_blocks.push_back({layer->name(), spill->ForLayer(*layer)});
    }
  }
  summary.spill_bytes = spill->total();
  summary.output_records = codegen::ComputeOutputRecords(
      *state, compilation.options(), compilation.model().OutputLayers(),
      [](const Layer&) { return 1; });

  for (const auto& [kind, count] : summary.operations_by_compute_kind) {
    KORVEX_VLOG(1) << compilation.model().model().name() << ": " << count
                   << " tensor operations of compute kind " << kind;
  }
  KORVEX_VLOG(1) << compilation.model().model().name() << ": sub-generators "
                 << absl::StrJoin(summary.sub_generators, ", ");
  KORVEX_VLOG(1) << compilation.model().model().name() << ": "
                 << summary.merged_instructions << " program instructions, "
                 << summary.skipped_graphs
                 << " graphs waiting for their generator; spill region of "
                 << summary.spill_bytes << " bytes";
  // Has to stay behind the logging, which still reads the summary.
  compilation.set_interim_code_summary(std::move(summary));
  return absl::OkStatus();
}

}  // namespace korvex::backend
