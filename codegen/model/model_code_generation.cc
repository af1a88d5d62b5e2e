#include "codegen/model/model_code_generation.h"

#include <algorithm>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "codegen/core/fences.h"
#include "codegen/core/model_preparation.h"
#include "codegen/core/parameter_caching.h"
#include "codegen/core/programs.h"
#include "codegen/core/spill_layout.h"
#include "codegen/model/jump_resolution.h"
#include "codegen/model/layer_dispatch.h"
#include "codegen/model/tensor_operation_names.h"
#include "codegen/transfers/relocation.h"
#include "emit/instruction_list.h"
#include "emit/scalar_memory_allocator.h"
#include "emit/virtual_channel_manager.h"
#include "loops/sync/sync_flags.h"
#include "memory/liveness_analysis.h"
#include "model/build/layer_loops.h"
#include "model/graph/graph_loop_analysis.h"
#include "model/layers/layer_kinds.h"
#include "program/program_optimizer.h"
#include "program/program_spacing.h"
#include "support/check.h"
#include "support/error_context.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"
#include "tiles/wide_memory/layer_layouts.h"

namespace korvex::codegen {
namespace {

namespace k = layer_kind;

int64_t CeilDiv(int64_t a, int64_t b) { return (a + b - 1) / b; }

// Cached layers first, then the others, each in layer order.
void OrderParameterLayers(ModelCodeGenerator& context) {
  std::vector<const Layer*>& ordered = context.parameter_layers();
  ordered.clear();
  const std::vector<Layer*>& layers = context.compile_target().layers();
  for (const Layer* layer : layers) {
    if (HasCachingEntry(context, *layer)) ordered.push_back(layer);
  }
  for (const Layer* layer : layers) {
    if (!HasCachingEntry(context, *layer)) ordered.push_back(layer);
  }
}

// A fence before a layer whose output differs in extent from that of the
// layer before it, when the one before did not cover a whole tile group.
class ExtentFence {
 public:
  absl::Status Before(ModelCodeGenerator& context, const Layer& layer) {
    const int64_t height = RangeSize(layer.output_region().y);
    const int64_t width = RangeSize(layer.output_region().x);
    const Parallelism& groups = context.parallelism();
    if ((height_ < groups.group_tile_rows() ||
         width_ < groups.group_tile_columns()) &&
        (height != height_ || width != width_)) {
      KORVEX_RETURN_IF_ERROR(
          OkOrInternalError(EmitFullFence(context, false).ok()));
    }
    height_ = height;
    width_ = width;
    return absl::OkStatus();
  }

 private:
  int64_t height_ = std::numeric_limits<int32_t>::max();
  int64_t width_ = std::numeric_limits<int32_t>::max();
};

// Before a layer, the scalar-memory buffers nothing reads any more go:
// those of values the liveness no longer carries into the layer, and
// every buffer that holds no value (a finished layer's scratch). A layer
// whose first consumer is a MULTINOMIAL keeps everything.
void ReleaseDeadScalarBuffers(ModelCodeGenerator& context, const Layer& layer) {
  if (!layer.outputs().empty() &&
      layer.outputs().front()->kind() == k::kMultinomial) {
    return;
  }
  emit::ScalarMemoryAllocator& memory = context.scalar_memory_allocator();
  const LivenessAnalysis* liveness = memory.liveness();
  KORVEX_CHECK(liveness != nullptr);
  const int32_t node = liveness->NodeOf(layer);
  for (const std::string& name : memory.BufferNames()) {
    const std::optional<int32_t> value = liveness->ValueIndex(name);
    if (value.has_value() && (liveness->IsLiveIn(node, *value) ||
                              liveness->value(*value).producer == &layer)) {
      continue;
    }
    memory.Release(name);
  }
}

// Steps 22 to 25: optimisation, NOPs and dummy fences, tile-instruction
// numbers.
absl::Status FinishPrograms(ModelCodeGenerator& context) {
  std::vector<Program>& programs = context.programs();
  context.program_optimizer().OptimizePrograms(absl::MakeSpan(programs),
                                               program::kAtCodeGeneration);
  isa::InstructionProto empty_fence;
  KORVEX_RETURN_IF_ERROR(
      OkOrInternalError(context.instruction_emitter()
                            .Fence("", emit::DummyFenceSettings(), empty_fence)
                            .ok()));
  program::InsertNopsAndDummyFences(
      context.nop_load_rule(),
      context.config().features().insert_dummy_fences(), empty_fence,
      absl::MakeSpan(programs));
  std::vector<Program*> numbered;
  for (Program& program : programs) numbered.push_back(&program);
  emit::NumberTileInstructions(context.config(), /*parameter_caching=*/false,
                               numbered);
  return absl::OkStatus();
}

// Where each layer's programs begin in the flattened program.
void RecordInstructionLayers(ModelCodeGenerator& context) {
  std::vector<std::pair<int32_t, std::string>>& starts =
      context.instruction_layers();
  starts.clear();
  const std::vector<Program>& programs = context.programs();
  if (context.program_layers().size() != programs.size()) return;
  int32_t first = 0;
  for (size_t p = 0; p < programs.size(); ++p) {
    const std::string& layer = context.program_layers()[p];
    if (starts.empty() || starts.back().second != layer) {
      starts.emplace_back(first, layer);
    }
    first += static_cast<int32_t>(programs[p].size());
  }
}

// A refusal of `layer` when its programs, from `first`, copy within
// narrow memory on a chip whose fences cannot name the copies' pipeline
// (the wait group of their flags 19 and 20): nothing could wait for such a
// copy, and what reads its rows would read them unordered.
absl::Status CopiesTheFencesReach(const ModelCodeGenerator& context,
                                  const Layer& layer, size_t first) {
  const int32_t pipeline = tiles::SyncWaitGroupForCounter(20);
  const int32_t pipelines = context.config().tile_config().sync_wait_units();
  if (pipeline < pipelines) return absl::OkStatus();
  const std::vector<Program>& programs = context.programs();
  for (size_t p = first; p < programs.size(); ++p) {
    for (const isa::InstructionProto& instruction : programs[p]) {
      if (!instruction.has_dma() || instruction.dma().dma_opcode() != 6) {
        continue;
      }
      return AsLayerRefusal(
          absl::UnimplementedError(absl::StrCat(
              "Layer ", layer.name(),
              " copies within narrow memory on execution pipeline ", pipeline,
              ", which no fence of a chip of ", pipelines,
              " execution pipelines waits for.")),
          layer.name());
    }
  }
  return absl::OkStatus();
}

}  // namespace

const Layer* FirstUnsupportedLayer(const LayerGeneratorTable& table,
                                   const ModelCodeGenerator& context) {
  for (const tiles::LayerTiles& record :
       context.compile_target().layer_tile_infos()) {
    if (!HasLayerGenerator(table, context, *record.layer) ||
        !RelocationServes(context, *record.layer, record.info)) {
      return record.layer;
    }
  }
  return nullptr;
}

int32_t PreemptionSpacing(int32_t layer_count, int32_t requested) {
  if (requested < 1) return 0;
  return std::max(1, layer_count / (requested + 1));
}

int64_t LayerParameterBytes(const ModelCodeGenerator& context,
                            const Layer& layer) {
  const tiles::LayerCompileRecord& record =
      context.compile_target().Record(layer);
  if (record.parameter_layout.has_value()) {
    return record.parameter_layout->Size();
  }
  int64_t bytes = 0;
  if (record.thread_parameter_layouts.has_value()) {
    for (const tiles::PackedParameterLayout& layout :
         *record.thread_parameter_layouts) {
      bytes += layout.Size();
    }
  }
  return bytes;
}

bool ParametersFitForPreload(const ModelCodeGenerator& context,
                             const std::vector<const Layer*>& layers) {
  if (!context.compiler_options().parameter_caching().enabled()) return false;
  const int64_t row_bytes = context.parameter_row_bytes();
  int64_t rows = 0;
  for (const Layer* layer : layers) {
    if (!LayerKindHasParameterArray(layer->kind()) ||
        HasCachingEntry(context, *layer)) {
      continue;
    }
    rows += CeilDiv(LayerParameterBytes(context, *layer), row_bytes);
  }
  return rows <= context.config().scalar_core().parameter_memory_rows();
}

absl::Status PreloadModelParameters(ModelCodeGenerator& context,
                                    const LayerGraph& model,
                                    const ModelCodeOperations& operations) {
  bool has_loops = AnalyzeGraphLoops(model.layers()).loop_count() > 0;
  for (const Layer* layer : model.layers()) {
    has_loops |= layer->layer_proto().has_loop_info();
  }
  const CompilerOptions& options = context.compiler_options();
  if (options.parameter_caching().plan_by_loop()) return absl::OkStatus();

  const std::vector<const Layer*>& layers = context.parameter_layers();
  if (has_loops && ParametersFitForPreload(context, layers)) {
    context.counting_enabled() = true;
    context.counted_increments() = 0;
    std::vector<const Layer*> uncached;
    for (const Layer* layer : layers) {
      if (!HasCachingEntry(context, *layer)) uncached.push_back(layer);
    }
    return OkOrInternalError(
        operations.cached_parameter_dma(context, uncached).ok());
  }
  if (has_loops || !options.program_optimization().cached_layer_pass()) {
    return absl::OkStatus();
  }

  const int64_t row_bytes = context.parameter_row_bytes();
  int64_t total = 0;
  for (const Layer* layer : layers) {
    if (!LayerKindHasParameterArray(layer->kind()) ||
        HasCachingEntry(context, *layer)) {
      continue;
    }
    KORVEX_CHECK(context.preloaded_layer_names().insert(layer->name()).second);
    int64_t bytes =
        CeilDiv(LayerParameterBytes(context, *layer), row_bytes) * row_bytes;
    const tiles::LayerCompileRecord& record =
        context.compile_target().Record(*layer);
    if (record.replication.replicated && record.parameter_layout.has_value()) {
      const tiles::PackedParameterLayout& layout = *record.parameter_layout;
      bytes = layout.Size() +
              int64_t{layout.NumRows()} * record.replication.copies -
              layout.NumRows();
    }
    total += bytes;
  }
  if (total == 0) return absl::OkStatus();
  return OkOrInternalError(
      operations.model_parameter_dma(context, static_cast<int32_t>(total))
          .ok());
}

absl::Status GenerateModelCode(ModelCodeGenerator& context,
                               const LayerGraph& model,
                               const executable::ParameterCachingInfo* caching,
                               int32_t& preemption_count,
                               const LayerGeneratorTable& table) {
  // 1. The graph and the caching plan; a model with a layer nothing
  // generates yet is refused before anything is logged or emitted.
  context.set_model(&model);
  context.set_parameter_caching_info(caching);
  // No layer can move data on a mesh chip without the channels of the
  // standard layout: the chip is refused as it is.
  if (context.config().interconnect().mesh_enabled()) {
    KORVEX_RETURN_IF_ERROR(context.vc_manager().CheckChannelCount());
  }
  if (const Layer* layer = FirstUnsupportedLayer(table, context)) {
    // Padding its relocation cannot write keeps that layer alone on the
    // CPU; any other refusal keeps the whole model there.
    if (HasLayerGenerator(table, context, *layer)) {
      KORVEX_RETURN_IF_ERROR(CheckRelocationPadding(
          context, *layer, context.compile_target().TileInfoOf(*layer)));
    }
    return UnsupportedLayerRefusal(*layer);
  }
  model.LogLayers(1);
  const ModelCodeOperations& operations = table.operations;
  tiles::ModelCompileState& target = context.compile_target();

  // 2. The scratch blocks of spills, fetches and dynamic slices, placed
  // before a layer asks for its block (and the executable for the area's
  // size).
  KORVEX_ASSIGN_OR_RETURN(
      context.spill_memory_layout(),
      LayOutSpillMemory(target, context.compiler_options()));

  // 3 - 9. Parameters, caching, the first program and the regions.
  tiles::AssignLayerLayouts(
      [&context](const Layer& layer) {
        return HasCachingEntry(context, layer);
      },
      target);
  OrderParameterLayers(context);
  if (!operations.plan_parameter_caching(context).ok() ||
      !BeginProgram(context).ok() ||
      !SetUpModelIoAddresses(context, model).ok() ||
      !MakeParameterRegion(context, context.parameter_region()).ok() ||
      !MakeScratchRegion(context, context.scratch_region()).ok() ||
      !PreloadModelParameters(context, model, operations).ok()) {
    return CompilerInternalError();
  }

  // 10 - 13. The layer list, its loops, preemption and scalar memory.
  const std::vector<Layer*>& layers = target.layers();
  const LayerLoops loops(layers);
  if (!ValidateLoops(layers, loops).ok()) return CompilerInternalError();
  RecordLoopInputsOutputs(context, model, layers, loops);
  context.set_graph_loops(
      std::make_unique<GraphLoopAnalysis>(AnalyzeGraphLoops(layers)));
  const std::vector<Layer*> outputs = model.OutputLayers();
  const int32_t requested = context.compiler_options().preemption_points();
  const std::vector<tiles::LayerTiles>& records = target.layer_tile_infos();
  const int32_t spacing =
      PreemptionSpacing(static_cast<int32_t>(records.size()), requested);
  context.scalar_memory_allocator().SetLiveness(layers);

  // 14. Every layer.
  ExtentFence fence;
  std::vector<std::string>& program_layers = context.program_layers();
  program_layers.assign(context.programs().size(), "");
  for (size_t i = 0; i < records.size(); ++i) {
    const Layer& layer = *records[i].layer;
    const LayerTileInfo& tiles = records[i].info;
    KORVEX_RETURN_IF_ERROR(fence.Before(context, layer));
    ReleaseDeadScalarBuffers(context, layer);
    const size_t first_program = context.programs().size();
    const absl::Status generated =
        GenerateLayerCode(context, layer, tiles, loops, outputs, table);
    // A layer its generator refuses stays on the CPU: the compile goes on
    // without it.
    if (IsLayerRefusal(generated)) return generated;
    if (!generated.ok()) {
      return WithErrorContext(CompilerInternalError(generated), "",
                              layer.name());
    }
    KORVEX_RETURN_IF_ERROR(CopiesTheFencesReach(context, layer, first_program));
    NameLayerTensorOperations(context.programs(), first_program, layer.name());
    program_layers.resize(context.programs().size(), layer.name());
    context.layer_index_by_name()[layer.name()] = static_cast<int32_t>(i);
    if (spacing > 0 && (i + 1) % spacing == 0 && preemption_count < requested) {
      KORVEX_RETURN_IF_ERROR(
          operations.preemption(context, static_cast<int32_t>(i), tiles));
      ++preemption_count;
    }
  }

  // 15 - 28. The closing program and the passes over all programs.
  AppendEmptyProgram(context);
  if (!MakeInterruptRegion(context).ok()) return CompilerInternalError();
  if (ProgramFramingOn(context.compiler_options())) AppendExecute(context);
  DistributeAddressLoads(context);
  KORVEX_RETURN_IF_ERROR(RunScalarAssembler(context));
  KORVEX_RETURN_IF_ERROR(ResolveJumpTargets(context));
  // The programs opened after the layers are the model's own.
  program_layers.resize(context.programs().size());
  MergeJumpRangePrograms(context);
  KORVEX_RETURN_IF_ERROR(FinishPrograms(context));
  AllocateProgramRegisters(context);
  ReleaseProgramRegisters(context, context.instructions());
  RecordInstructionLayers(context);
  CollectSliceLayouts(context, model);
  const emit::ScalarMemoryAllocator& scalar = context.scalar_memory_allocator();
  context.main_scalar_memory_marks() = ScalarMemoryMarks{
      scalar.highest_bottom_boundary(), scalar.lowest_top_boundary()};
  return absl::OkStatus();
}

}  // namespace korvex::codegen
