/*
 * Emits the scalar-core code that passes control between blocks: conditional branches, plain jumps
 * and block prologues, each appended to the context's current program. A branch or jump begins
 * with a layer barrier, then places the argument copies, and ends with jumps whose labels go into
 * jump_targets() so that their offsets can be filled in later. The loop registers are state shared
 * through the context: the header of a counting loop takes them and fails while either is still
 * held. Conditions and loop counts are read from scalar memory, so their buffers must be allocated
 * before these generators run.
 */
#include "codegen/model/control_flow_code.h"

#include <string>
#include <vector>

#include "absl/strings/str_cat.h"
#include "codegen/core/fences.h"
#include "codegen/layer_pieces/block_argument_copies.h"
#include "codegen/layer_pieces/scalar_program_context.h"
#include "codegen/model/layer_loop_code.h"
#include "emit/load_store_code_generator.h"
#include "emit/register_allocator.h"
#include "emit/scalar_memory_allocator.h"
#include "emit/virtual_channel_manager.h"
#include "model/graph/graph_loop_analysis.h"
#include "model/graph/movement_queries.h"
#include "model/layers/layer_data_types.h"
#include "model/layers/layer_kinds.h"
#include "support/check.h"
#include "support/internal_errors.h"
#include "support/logging.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

const GraphLoopAnalysis& Loops(const ModelCodeGenerator& context) {
  return *CheckNotNull(context.graph_loops(), "graph loops");
}

const LayerGraph& Model(const ModelCodeGenerator& context) {
  return *CheckNotNull(context.model(), "model");
}

// Hands over pointers to the context's own emitter and allocators, so registers taken through the
// result and registers taken straight from the context come from the same pool.
ScalarProgramContext ScalarContext(ModelCodeGenerator& context,
                                   const Layer& layer) {
  return MakeScalarProgramContext(layer, &context.instruction_emitter(),
                                  &context.register_allocator(),
                                  &context.scalar_memory_allocator(),
                                  context.integer_multiply_code_generator());
}

// The scalar-memory buffer of the value that reaches input 0.
const model::ScalarMemoryBuffer& InputBuffer(ModelCodeGenerator& context,
                                             const Layer& layer) {
  // The name belongs to the layer that FollowInputChain reaches, which need not be the direct
  // input, so a buffer allocated under the direct input's name would not be looked up here.
  return context.scalar_memory_allocator().Find(
      emit::ScalarMemoryAllocator::BufferName(*FollowInputChain(layer, 0),
                                              emit::ScalarBufferKind::kOutput));
}

// Element bytes times the extents of the producer's output region: one value of 1 byte gives 1,
// and z = 2 values of 2 bytes give 4, the widest condition ConditionMask accepts.
int64_t InputBytes(const Layer& layer) {
  const model::Region& region = FollowInputChain(layer, 0)->output_region();
  return LayerInputElementBytes(layer, 0) * RangeSize(region.batch) *
         RangeSize(region.y) * RangeSize(region.x) * RangeSize(region.z);
}

// Only success or failure of the barrier is kept; its own message gives way to the common internal
// error.
absl::Status StartJump(ModelCodeGenerator& context) {
  return OkOrInternalError(EmitLayerBarrier(context).ok());
}

// Each register is tested on its own because a loop without a counter holds neither. The optionals
// are reset as well as freed, since the next loop header takes a set value to mean that the
// register is still in use.
void FreeLoopRegisters(ModelCodeGenerator& context) {
  emit::RegisterAllocator& registers = context.register_allocator();
  if (context.loop_iteration_register().has_value()) {
    registers.FreeScalar(*context.loop_iteration_register());
    context.loop_iteration_register().reset();
  }
  if (context.loop_offset_register().has_value()) {
    registers.FreeScalar(*context.loop_offset_register());
    context.loop_offset_register().reset();
  }
}

}  // namespace

absl::StatusOr<uint32_t> ConditionMask(int64_t bytes) {
  if (bytes > 4) {
    return absl::UnimplementedError(absl::StrCat(
        "A branch condition of ", bytes, " bytes is not implemented."));
  }
  // Four bytes are handled apart because shifting a 32-bit value by 32 is undefined. Below that
  // the shift builds the mask: 3 bytes give (1 << 24) - 1 = 0xFFFFFF.
  if (bytes >= 4) return 0xFFFFFFFFu;
  return (uint32_t{1} << (8 * bytes)) - 1;
}

absl::Status GenerateBranchCode(ModelCodeGenerator& context,
                                const Layer& layer) {
  KORVEX_RETURN_IF_ERROR(StartJump(context));
  ScalarProgramContext scalar = ScalarContext(context, layer);
  const model::BranchOpLayerParameters& branch =
      layer.layer_proto().branch_op();
  const Layer& taken = Model(context).LayerByName(branch.taken_branch());
  const Layer& other = Model(context).LayerByName(branch.non_taken_branch());
  const GraphLoopAnalysis& loops = Loops(context);
  // Either side of the branch can be the back edge, so both are tested, before any copy is emitted
  // or register taken.
  if (loops.ClosesLoop(layer, taken) || loops.ClosesLoop(layer, other)) {
    return absl::UnimplementedError(
        "Call of LoadParametersForLoop is not implemented.");
  }
  // Computed ahead of the register allocations, so a condition that is too wide returns without
  // holding a register.
  KORVEX_ASSIGN_OR_RETURN(const uint32_t mask,
                          ConditionMask(InputBytes(layer)));
  Program& program = context.current_program();
  KORVEX_RETURN_IF_ERROR(OkOrInternalError(
      EmitConditionalJumps(scalar, program, taken, other).ok()));

  emit::RegisterAllocator& registers = context.register_allocator();
  const emit::InstructionEmitter& emitter = context.instruction_emitter();
  const int32_t condition = registers.AllocateScalar();
  // The loaded word can carry bytes beside the condition, and the AND clears them: with a 1-byte
  // condition a loaded 0x1200 becomes 0 and counts as false, where the unmasked word would count
  // as true.
  KORVEX_RETURN_IF_ERROR(scalar.load_store_code_generator->Load(
      condition, InputBuffer(context, layer).StartRow(), program));
  KORVEX_RETURN_IF_ERROR(
      emitter.AluOperation(isa::ALU_AND, "", condition, condition,
                           static_cast<int32_t>(mask), program.emplace_back()));
  const int32_t predicate = registers.AllocatePredicate();
  KORVEX_RETURN_IF_ERROR(emitter.AluOperation(
      isa::ALU_NOT_EQUAL, "", predicate, condition, 0, program.emplace_back()));
  const std::string taken_label = layer.name() + "::taken_jmp";
  // The instruction carries the label as its name, and the same string is the key in
  // jump_targets(); jump resolution matches the two, so they must stay identical.
  KORVEX_RETURN_IF_ERROR(emitter.JumpInstruction(
      taken_label, predicate, 0, false, program.emplace_back()));
  context.jump_targets()[taken_label] = &taken;
  const std::string other_label = layer.name() + "::non_taken_jmp";
  // Unconditional, and reached only when the predicate is false. It has to stay behind the
  // conditional jump, which would otherwise never execute.
  KORVEX_RETURN_IF_ERROR(
      emitter.JumpTo(other_label, 0, program.emplace_back()));
  context.jump_targets()[other_label] = &other;
  // Released only after the last instruction that reads them has been appended, so nothing emitted
  // in between can be given the same registers.
  registers.FreePredicate(predicate);
  registers.FreeScalar(condition);
  if (loops.IsLatch(layer)) FreeLoopRegisters(context);
  return absl::OkStatus();
}

absl::Status GenerateJumpCode(ModelCodeGenerator& context, const Layer& layer,
                              const ModelCodeOperations& operations) {
  KORVEX_RETURN_IF_ERROR(StartJump(context));
  ScalarProgramContext scalar = ScalarContext(context, layer);
  const Layer& target =
      Model(context).LayerByName(layer.layer_proto().jump_op().target_branch());
  const GraphLoopAnalysis& loops = Loops(context);
  // Only a back edge loads the loop's parameters; a jump that enters the loop from outside skips
  // this and never touches `operations`.
  if (loops.ClosesLoop(layer, target)) {
    const std::vector<Layer*> members = loops.LoopLayers(target);
    KORVEX_ASSIGN_OR_RETURN(
        const bool all_cached,
        LoadParametersForLoop(
            context, std::vector<const Layer*>(members.begin(), members.end()),
            operations));
    // Parameters left outside the cache are no error: the result is only logged and the jump is
    // generated all the same.
    if (!all_cached) {
      KORVEX_VLOG(10) << layer.name()
                      << ": the loop has parameters outside the cache";
    }
  }
  // The current program is asked for again here and for the jump, not held from the top, so both
  // land in the program that is current after the parameter load.
  KORVEX_RETURN_IF_ERROR(OkOrInternalError(
      EmitJumpArgumentCopies(scalar, context.current_program(), target).ok()));
  const std::string label = layer.name() + "::jmp";
  KORVEX_RETURN_IF_ERROR(context.instruction_emitter().JumpTo(
      label, 0, context.current_program().emplace_back()));
  context.jump_targets()[label] = &target;
  return absl::OkStatus();
}

absl::Status GenerateBlockEntranceCode(ModelCodeGenerator& context,
                                       const Layer& layer) {
  // The steps run in this order and stop at the first failure; the virtual channels are reset only
  // with the mesh enabled.
  if (!EmitGlobalSyncTokenAndResetCounters(context).ok() ||
      !EmitSyncCounterReset(context).ok() ||
      (context.config().interconnect().mesh_enabled() &&
       !context.vc_manager().ResetChannels(context.current_program()).ok())) {
    return CompilerInternalError();
  }
  const GraphLoop* loop = Loops(context).LoopHeadedBy(layer);
  if (loop == nullptr) return absl::OkStatus();
  // A register still held here belongs to a loop that has not released it, and overwriting the
  // optional would lose track of it.
  if (context.loop_offset_register().has_value()) {
    return absl::InternalError("Offset register is allocated already.");
  }
  if (context.loop_iteration_register().has_value()) {
    return absl::InternalError(
        "Loop iteration count register is allocated already.");
  }
  // A loop without a counter takes no registers, though the two checks above apply to it too.
  if (!loop->counter_node.has_value()) return absl::OkStatus();
  const Layer* definition = Loops(context).InductionVariableDefinition(*loop);
  if (definition == nullptr || definition->inputs().size() != 1) {
    return absl::InternalError("Induction varaible def not found.");
  }
  const int32_t address = InputBuffer(context, *definition).StartRow();
  emit::RegisterAllocator& registers = context.register_allocator();
  // The offset register is only reserved here and gets no value; the load below fills the
  // iteration register alone.
  context.loop_offset_register() = registers.AllocateScalar();
  context.loop_iteration_register() = registers.AllocateScalar();
  ScalarProgramContext scalar = ScalarContext(context, layer);
  return scalar.load_store_code_generator->Load(
      *context.loop_iteration_register(), address, context.current_program());
}

void AddControlFlowGenerators(LayerGeneratorTable& table) {
  table.AddControlFlow(layer_kind::kBranchOp, GenerateBranchCode);
  table.AddControlFlow(
      layer_kind::kJumpOp, [](ModelCodeGenerator& context, const Layer& layer) {
        return GenerateJumpCode(context, layer, BuiltModelCodeOperations());
      });
  table.AddControlFlow(layer_kind::kBlockEntrance, GenerateBlockEntranceCode);
}

}  // namespace korvex::codegen
