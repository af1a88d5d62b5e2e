/*
 * Walks a scheduled list once and completes each instruction in place, choosing the builder call
 * by the instruction's kind. One operand builder, made from the chip and system configuration,
 * serves the whole list. The first failing step ends the walk, so instructions before it are
 * already completed and those after it are untouched.
 */
#include "program/instruction_operands.h"

#include "absl/strings/str_cat.h"
#include "emit/operand_builder.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::program {
namespace {

// Keeps the status code, so callers can still branch on it, and changes only the message.
absl::Status Named(const isa::InstructionProto& instruction,
                   const absl::Status& status) {
  if (status.ok()) return status;
  return absl::Status(status.code(),
                      absl::StrCat(instruction.name(), ": ", status.message()));
}

}  // namespace

absl::Status BuildInstructionOperands(
    const ChipConfig* config, const emit::SystemConfig& system,
    std::vector<isa::InstructionProto>& instructions) {
  const emit::TensorOperandBuilder builder(config, system);
  const int32_t loops = config->isa_field_widths().scalar_loop_count();
  const uint32_t window =
      static_cast<uint32_t>(config->scalar_core().activation_memory_rows());
  for (isa::InstructionProto& instruction : instructions) {
    switch (instruction.kind_case()) {
      case isa::InstructionProto::kTensorOperation:
        KORVEX_RETURN_IF_ERROR(
            Named(instruction,
                  builder.Operands(*instruction.mutable_tensor_operation())));
        // Runs only after the operands were built, since a failure has already returned above.
        builder.SetInstructionField5(instruction);
        break;
      case isa::InstructionProto::kDma:
        KORVEX_RETURN_IF_ERROR(
            Named(instruction, builder.DmaTtus(*instruction.mutable_dma())));
        builder.SetInstructionField5(instruction);
        break;
      case isa::InstructionProto::kSyncFlagOperation:
        builder.SyncFlagOperands(*instruction.mutable_sync_flag_operation());
        break;
      case isa::InstructionProto::kGlobalSyncToken:
        builder.GlobalTokenOperands(*instruction.mutable_global_sync_token());
        break;
      case isa::InstructionProto::kSyncWatcher:
        // The mutable accessors create the traversal when the watcher came without one. The window
        // brings the base into the activation memory: a base of rows + 5 comes out as 5.
        KORVEX_RETURN_IF_ERROR(Named(
            instruction,
            emit::TtuForLoops(
                *instruction.mutable_sync_watcher()->mutable_traversal(), loops,
                1, /*complete_part14=*/false, /*reset=*/false, window)));
        break;
      case isa::InstructionProto::kInfeed:
        // The 2 shows up as two sync producers on the finished traversal; watchers and outfeeds
        // pass 1.
        KORVEX_RETURN_IF_ERROR(Named(
            instruction,
            emit::TtuForLoopsDefault(
                *instruction.mutable_infeed()->mutable_traversal(), loops, 2,
                /*complete_part14=*/false)));
        builder.SyncFlagUpdates(*instruction.mutable_infeed());
        break;
      case isa::InstructionProto::kOutfeed:
        KORVEX_RETURN_IF_ERROR(Named(
            instruction,
            emit::TtuForLoopsDefault(
                *instruction.mutable_outfeed()->mutable_traversal(), loops, 1,
                /*complete_part14=*/false)));
        break;
      default:
        // An instruction whose kind was never set ends up here as well.
        Fatal(absl::StrCat("Scheduled list holds instruction kind ",
                           instruction.kind_case(), ": ", instruction.name()));
    }
  }
  return absl::OkStatus();
}

}  // namespace korvex::program
