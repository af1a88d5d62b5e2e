/*
 * Turns a repeated run of layers into scalar-core control flow and keeps the loop's state in the
 * ModelCodeGenerator context. StartLayerLoop opens the loop through EmitLoopStart, which first has
 * LoadParametersForLoop emit the parameter loads. FinishLayerInLoop is called after a member's
 * code and hands over to EmitLoopBackEdge, which acts for the last member. The two ends meet in
 * open_loop(): the start stores the index of the program to jump back to, and the back edge reads
 * it and puts back -1.
 */
#include "codegen/model/layer_loop_code.h"

#include <string>

#include "codegen/core/fences.h"
#include "codegen/core/parameter_caching.h"
#include "codegen/core/programs.h"
#include "codegen/model/model_code_generation.h"
#include "emit/register_allocator.h"
#include "emit/virtual_channel_manager.h"
#include "model/graph/layer_size_queries.h"
#include "model/layers/layer_kinds.h"
#include "support/internal_errors.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

// ALU operations of the loop counter.
constexpr int32_t kAluAdd = 1;
constexpr int32_t kAluLessThan = 12;
// A loop count the compare's immediate can hold.
constexpr uint32_t kLoopCountLimit = 65536;

}  // namespace

absl::Status StartLayerLoop(ModelCodeGenerator& context,
                            const LayerLoops& loops, const Layer& header,
                            const ModelCodeOperations& operations) {
  const LoopRecord& loop = loops.LoopOf(&header);
  // The stride doubles as the once-per-model flag. Without a largest loop input both fields stay
  // unset, and the next loop tries again.
  if (!context.loop_output_stride().has_value()) {
    if (const Layer* largest = loops.LargestLoopInput()) {
      const int32_t stride = OutputByteSize(*largest, context.config());
      context.loop_output_stride() = stride;
      context.loop_output_size() = stride * loop.iterations;
    }
  }
  if (!EmitLoopStart(context, loop, operations).ok()) {
    return CompilerInternalError();
  }
  for (const Layer* member : loop.layers) {
    context.loop_iterations_by_layer_name()[member->name()] = loop.iterations;
  }
  return absl::OkStatus();
}

absl::Status EmitLoopStart(ModelCodeGenerator& context, const LoopRecord& loop,
                           const ModelCodeOperations& operations) {
  // An unset counter register marks the model's first loop. The zeroing gets a program ahead of
  // the loop start, because the back edge would otherwise run it again on each pass and the count
  // would start over.
  if (!context.loop_iteration_register().has_value()) {
    emit::RegisterAllocator& registers = context.register_allocator();
    context.loop_iteration_register() = registers.AllocateScalar();
    context.loop_offset_register() = registers.AllocateScalar();
    AppendEmptyProgram(context);
    KORVEX_RETURN_IF_ERROR(OkOrInternalError(
        context.instruction_emitter()
            .AluImmediate15("", *context.loop_iteration_register(), 0,
                            AppendInstructionToCurrentProgram(context))
            .ok()));
  }
  if (context.open_loop() >= 0) {
    return absl::InternalError("Nested loop is not supported.");
  }
  const std::vector<const Layer*> layers(loop.layers.begin(),
                                         loop.layers.end());
  // The loads come before the start index is taken, so they run once and not on every pass.
  KORVEX_ASSIGN_OR_RETURN(const bool all_cached,
                          LoadParametersForLoop(context, layers, operations));
  // The size before the append is the index of the program appended next: with the counter's reset
  // as program 0 and no loads, the loop start is program 1.
  context.open_loop() = static_cast<int32_t>(context.programs().size());
  AppendEmptyProgram(context);
  if (!all_cached) {
    KORVEX_RETURN_IF_ERROR(EmitGlobalSyncTokenAndResetCounters(context));
  }
  KORVEX_RETURN_IF_ERROR(EmitSyncCounterReset(context));
  if (context.config().interconnect().mesh_enabled()) {
    return OkOrInternalError(
        context.vc_manager().ResetChannels(context.current_program()).ok());
  }
  return absl::OkStatus();
}

absl::StatusOr<bool> LoadParametersForLoop(
    ModelCodeGenerator& context, const std::vector<const Layer*>& layers,
    const ModelCodeOperations& operations) {
  // A layer without an entry clears this flag but is not loaded here; a layer with an entry that
  // is not cached is loaded and leaves the flag alone.
  bool all_have_entries = true;
  std::vector<const Layer*> loads;
  for (const Layer* layer : layers) {
    if (!LayerKindHasParameterArray(layer->kind())) continue;
    if (!HasCachingEntry(context, *layer)) {
      all_have_entries = false;
    } else if (!IsParameterCached(context, *layer)) {
      // The caching program leaves a dynamic region to the main program.
      loads.push_back(layer);
    }
  }
  // Returning before the append keeps a loop without loads from gaining an empty program.
  if (loads.empty()) return all_have_entries;

  AppendEmptyProgram(context);
  const executable::ParameterCachingInfo& caching =
      *context.parameter_caching_info();
  for (const Layer* layer : loads) {
    KORVEX_RETURN_IF_ERROR(operations.layer_parameter_dma(context, *layer));
    if (FindParameterCachingEntry(context, *layer)) {
      KORVEX_RETURN_IF_ERROR(operations.layer_virtual_channels(
          context, context.compile_target().TileInfoOf(*layer)));
    }
    KORVEX_ASSIGN_OR_RETURN(
        const std::vector<executable::TileCachingRegion>* regions,
        caching.LayerRegion(*layer));
    for (const executable::TileCachingRegion& region : *regions) {
      KORVEX_RETURN_IF_ERROR(
          operations.ring_to_narrow_transfers(context, *layer, region));
    }
    for (const executable::TileCachingRegion& region : *regions) {
      KORVEX_RETURN_IF_ERROR(operations.caching_fill(context, *layer, region));
    }
  }
  KORVEX_RETURN_IF_ERROR(EmitFullFence(context, false));
  return all_have_entries;
}

absl::Status FinishLayerInLoop(ModelCodeGenerator& context,
                               const LayerLoops& loops, const Layer& layer,
                               const LayerTileInfo& /*tiles*/,
                               const ModelCodeOperations& /*operations*/) {
  // An input without an index has not been generated, so the concatenation returns OK with the
  // loop still open; a later call, once every input has its index, emits the back edge.
  if (layer.kind() == layer_kind::kConcatenation) {
    for (const Layer* input : layer.inputs()) {
      if (context.layer_index_by_name().count(input->name()) == 0) {
        return absl::OkStatus();
      }
    }
  }
  // The loop's output shards are written at the end of each pass by the
  // layer that a loop's shard annotation names; no layer carries one yet.
  return OkOrInternalError(
      EmitLoopBackEdge(context, layer, loops.LoopOf(&layer)).ok());
}

absl::Status EmitLoopBackEdge(ModelCodeGenerator& context, const Layer& layer,
                              const LoopRecord& loop) {
  // Compared by address, so the record must point at the same Layer object that is passed in.
  if (loop.layers.empty() || loop.layers.back() != &layer) {
    return absl::OkStatus();
  }
  KORVEX_INTERNAL_CHECK(context.loop_iteration_register().has_value() &&
                        context.loop_offset_register().has_value());
  const int32_t counter = *context.loop_iteration_register();
  const emit::InstructionEmitter& emitter = context.instruction_emitter();
  emit::RegisterAllocator& registers = context.register_allocator();
  const int32_t predicate = registers.AllocatePredicate();
  // The compare precedes the increment, so it sees the index of the pass just run. With 3
  // iterations the immediate is 2: passes 0 and 1 jump back, pass 2 falls through.
  KORVEX_RETURN_IF_ERROR(emitter.AluOperation(
      kAluLessThan, "", predicate, counter, loop.iterations - 1,
      AppendInstructionToCurrentProgram(context)));
  // The unsigned cast turns a negative count into a huge one, so this single check rejects it
  // along with counts of 65536 and up.
  KORVEX_INTERNAL_CHECK(static_cast<uint32_t>(loop.iterations) <
                        kLoopCountLimit);
  // Incremented ahead of the jump, because a taken jump skips what follows it.
  KORVEX_RETURN_IF_ERROR(
      emitter.AluOperation(kAluAdd, "", counter, counter, 1,
                           AppendInstructionToCurrentProgram(context)));
  const std::string label = layer.name() + "::back_edge";
  const int32_t start = context.open_loop();
  const int32_t programs = static_cast<int32_t>(context.programs().size());
  KORVEX_INTERNAL_CHECK(start >= 0 && start < programs);
  context.labels()[label] = start;
  context.loop_program_edges()[programs - 1].insert(start);
  KORVEX_RETURN_IF_ERROR(emitter.JumpInstruction(
      label, predicate, 0, false, AppendInstructionToCurrentProgram(context)));
  registers.FreePredicate(predicate);
  // Reached when the jump is not taken. The next loop of the model depends on this zero, since
  // EmitLoopStart clears the counter just once.
  KORVEX_RETURN_IF_ERROR(emitter.AluImmediate15(
      "", counter, 0, AppendInstructionToCurrentProgram(context)));
  context.open_loop() = -1;
  return absl::OkStatus();
}

}  // namespace korvex::codegen
