// Verifier checks of scalar bundles, control instructions, sync
// instructions, tile-register accesses, spline coefficients and kind 25.

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "isa/instruction_queries.h"
#include "isa/log2_ceiling.h"
#include "isa/verifier_checks.h"

namespace korvex::isa::internal {

// Hands each slot that is present to its own check in the order load, store, alu, eup, and returns
// the first failure. Absent slots are skipped, so a bundle with no slots passes. Slots are checked
// one by one and not compared with each other.
absl::Status VerifierChecks::ScalarBundle(
    const ScalarBundleProto& bundle) const {
  if (bundle.has_load()) {
    absl::Status status = LoadSlot(bundle.load());
    if (!status.ok()) return status;
  }
  if (bundle.has_store()) {
    absl::Status status = StoreSlot(bundle.store());
    if (!status.ok()) return status;
  }
  if (bundle.has_alu()) {
    absl::Status status = AluSlot(bundle.alu());
    if (!status.ok()) return status;
  }
  if (bundle.has_eup()) return EupSlot(bundle.eup());
  return absl::OkStatus();
}

// LOAD_NONE ends the check early, so an empty slot needs no register or address. For other opcodes
// the destination is checked before the opcode is matched, so a bad destination is reported ahead
// of an unknown opcode.
absl::Status VerifierChecks::LoadSlot(const LoadSlotProto& slot) const {
  KORVEX_VERIFY(slot.has_opcode());
  if (slot.opcode() == LOAD_NONE) return absl::OkStatus();
  KORVEX_VERIFY(slot.has_destination_register());
  absl::Status status = ScalarRegister(slot.destination_register());
  if (!status.ok()) return Annotate(status, "for Load");
  switch (slot.opcode()) {
    case LOAD_ABSOLUTE:
      KORVEX_VERIFY(slot.has_absolute_address());
      // The status is annotated without testing it first, so Annotate has to leave an OK status
      // OK; a valid slot would otherwise be rejected here.
      return Annotate(ScalarAddress(slot.absolute_address()), "for Load");
    case LOAD_INDIRECT:
      KORVEX_VERIFY(slot.has_address() && slot.address().has_base_register());
      return Annotate(ScalarRegister(slot.address().base_register()),
                      "for Load");
    case LOAD_POST_INCREMENT:
      KORVEX_VERIFY(slot.has_address() && slot.address().has_base_register() &&
                    slot.address().has_post_increment());
      return Annotate(ScalarRegister(slot.address().base_register()),
                      "for load");
    default:
      return absl::InvalidArgumentError(
          absl::StrFormat("Invalid Load Opcode %d", slot.opcode()));
  }
}

// Runs two switches over the same opcode: the first checks the register the data comes from, the
// second the address form. Keep both in step when an opcode is added, since one in range but named
// in neither passes with no further checks.
absl::Status VerifierChecks::StoreSlot(const StoreSlotProto& slot) const {
  KORVEX_VERIFY(slot.has_opcode());
  const int32_t opcode = slot.opcode();
  // The cast turns a negative opcode into a large unsigned value, so one comparison rejects both
  // ends: -1 becomes 4294967295, which is above 11.
  if (static_cast<uint32_t>(opcode) > 11) {
    return absl::InvalidArgumentError(
        absl::StrFormat("Invalid Store Opcode %d", opcode));
  }
  switch (opcode) {
    case 1:
    case 2:
    case 3:
    case 4:
    case 5:
    case 7: {
      KORVEX_VERIFY(slot.has_source_register());
      absl::Status status = ScalarRegister(slot.source_register());
      if (!status.ok()) return Annotate(status, "for Store");
      break;
    }
    // Opcodes 10 and 11 take their source from the trace registers and are accepted only where
    // trace_stores is set. Their addresses are then checked like those of 1 and 3.
    case 10:
    case 11: {
      KORVEX_VERIFY(slot.has_source_register() && c_.trace_stores);
      absl::Status status = TraceRegister(slot.source_register());
      if (!status.ok()) return Annotate(status, "for Trace Store");
      break;
    }
    default:
      break;
  }
  switch (opcode) {
    case 1:
    case 10:
      KORVEX_VERIFY(slot.has_absolute_address());
      return Annotate(ScalarAddress(slot.absolute_address()), "for Store");
    case 2:
      KORVEX_VERIFY(slot.has_address() && slot.address().has_base_register());
      return Annotate(ScalarRegister(slot.address().base_register()),
                      "for Store");
    case 3:
    case 11:
      KORVEX_VERIFY(slot.has_address() && slot.address().has_base_register() &&
                    slot.address().has_post_increment());
      return Annotate(ScalarRegister(slot.address().base_register()),
                      "for Store");
    case 4:
      KORVEX_VERIFY(slot.has_source_register());
      return absl::OkStatus();
    case 5:
      KORVEX_VERIFY(slot.has_absolute_address() && slot.absolute_address() < 4);
      return absl::OkStatus();
    case 7:
      KORVEX_VERIFY(slot.has_absolute_address());
      return absl::OkStatus();
    case 9:
      KORVEX_VERIFY(slot.has_address() &&
                    slot.address().base_register() < c_.store_field_19);
      return absl::OkStatus();
    default:
      return absl::OkStatus();
  }
}

// Opcode 0 marks an empty slot. For the others the opcode's class decides which operands are
// needed: class A sends the result to a predicate register, class B has no x operand.
absl::Status VerifierChecks::AluSlot(const AluSlotProto& slot) const {
  KORVEX_VERIFY(slot.has_opcode());
  const int32_t opcode = slot.opcode();
  if (opcode == 0) return absl::OkStatus();
  KORVEX_VERIFY(slot.has_y_is_immediate() && slot.has_destination());
  absl::Status status = AluOpcodeInClassA(opcode)
                            ? PredicateRegister(slot.destination())
                            : ScalarRegister(slot.destination());
  if (!status.ok()) return Annotate(status, "for Alu");
  if (!AluOpcodeInClassB(opcode)) {
    KORVEX_VERIFY(slot.has_x_register());
    status = ScalarRegister(slot.x_register());
    if (!status.ok()) return Annotate(status, "for Alu");
  }
  if (slot.y_is_immediate()) {
    KORVEX_VERIFY(slot.has_y_immediate());
  } else {
    KORVEX_VERIFY(slot.has_y_register());
    return Annotate(ScalarRegister(slot.y_register()), "for Alu");
  }
  return absl::OkStatus();
}

absl::Status VerifierChecks::EupSlot(const EupSlotProto& slot) const {
  KORVEX_VERIFY(slot.has_opcode());
  if (slot.opcode() == 0) return absl::OkStatus();
  KORVEX_VERIFY(slot.has_destination_register() && slot.has_source_register());
  absl::Status status = ScalarRegister(slot.destination_register());
  // The source is looked at only when the destination passed, so the status keeps the first
  // failure and one Annotate call serves both.
  if (status.ok()) status = ScalarRegister(slot.source_register());
  return Annotate(status, "for Eup");
}

absl::Status VerifierChecks::Jump(const JumpProto& jump) const {
  if (jump.has_condition()) {
    absl::Status status = Predicate(jump.condition());
    if (!status.ok()) return Annotate(status, "for jump condition");
  }
  KORVEX_VERIFY(jump.has_mode() && jump.mode() == 0);
  KORVEX_VERIFY(jump.has_target() && jump.has_relative());
  const int64_t s = format_.instruction_memory_size();
  if (jump.relative()) {
    // A relative target gets a signed range around zero. If FieldWidth returns 10, span is 1024
    // and offsets from -1024 to 1023 pass.
    const int64_t span = int64_t{1} << FieldWidth(s);
    KORVEX_VERIFY(jump.target() >= -span && jump.target() <= span - 1);
  } else {
    KORVEX_VERIFY(jump.target() >= 0 && jump.target() <= s - 1);
  }
  KORVEX_VERIFY(jump.has_extra_flag());
  return absl::OkStatus();
}

// The body must be strictly shorter than instruction memory, and the iteration count must fit in
// 16 bits, so 65535 is the largest accepted.
absl::Status VerifierChecks::Loop(const LoopProto& loop) const {
  KORVEX_VERIFY(loop.has_iterations() && loop.has_body_length());
  KORVEX_VERIFY(loop.body_length() < format_.instruction_memory_size());
  KORVEX_VERIFY(loop.iterations() < 65536);
  return absl::OkStatus();
}

absl::Status VerifierChecks::LoadProgram(const LoadProgramProto& load) const {
  KORVEX_VERIFY(load.has_length() && load.has_address());
  KORVEX_VERIFY(load.address() < format_.instruction_memory_size());
  return absl::OkStatus();
}

absl::Status VerifierChecks::Execute(const ExecuteProto& execute) const {
  KORVEX_VERIFY(execute.has_address() && execute.has_use_address());
  // The address must be present in both cases, but its value matters only when use_address is set;
  // otherwise any value passes.
  if (execute.use_address()) {
    KORVEX_VERIFY(execute.address() < format_.instruction_memory_size());
  }
  return absl::OkStatus();
}

absl::Status VerifierChecks::Halt(const HaltProto& halt) const {
  KORVEX_VERIFY(halt.has_control_bit() && halt.has_interrupt() &&
                halt.has_interrupt_code());
  // Kind37 holds its code to the same limit, so a change of halt_operand_count moves both checks.
  KORVEX_VERIFY(halt.interrupt_code() < c_.halt_operand_count);
  return absl::OkStatus();
}

absl::Status VerifierChecks::Kind37(
    const InstructionKind37Proto& kind37) const {
  KORVEX_VERIFY(kind37.has_code() && kind37.code() < c_.halt_operand_count);
  return absl::OkStatus();
}

absl::Status VerifierChecks::GlobalSyncToken(
    const GlobalSyncTokenProto& token) const {
  // Both tile masks need an entry for each tile and each global sync token: 16 tiles and 2 tokens
  // give 18 entries.
  const int32_t endpoints = format_.tile_count() + c_.global_sync_token_count;
  const int32_t counters = c_.global_sync_counter_count;
  KORVEX_VERIFY(token.tile_mask_a_size() == endpoints);
  KORVEX_VERIFY(token.counter_reset_mask_size() == counters);
  KORVEX_VERIFY(token.has_counter_reset_value() && token.has_auxiliary_value());
  KORVEX_VERIFY(token.tile_mask_b_size() == endpoints);
  // Unlike the reset mask, which has exactly one entry per counter, the conditions form a list
  // that may be shorter or even empty. Each condition names its counter, so the index is
  // range-checked in the loop below.
  KORVEX_VERIFY(token.counter_conditions_size() <= counters);
  for (const GlobalSyncTokenField6Proto& condition :
       token.counter_conditions()) {
    KORVEX_VERIFY(condition.counter() >= 0 && condition.counter() < counters);
  }
  KORVEX_VERIFY(token.mode_mask_size() == 5);
  if (c_.virtual_channels) {
    KORVEX_VERIFY(token.has_increment_global_token_a() &&
                  token.has_increment_global_token_b());
  }
  if (c_.preemption_supported) KORVEX_VERIFY(token.has_preempt());
  return absl::OkStatus();
}

absl::Status VerifierChecks::SyncWatcher(
    const SyncWatcherProto& watcher) const {
  KORVEX_VERIFY(watcher.has_queue() && watcher.has_traversal());
  // This limit depends on the chip, while the one further down is fixed at one flag. Both have to
  // hold, so a chip limit of 0 permits no flag.
  KORVEX_VERIFY(watcher.watch_sync_flags_size() <= c_.sync_watcher_entry_limit);
  absl::Status status = TtuConfig(kScalar, watcher.traversal(), 0, false);
  if (!status.ok()) return status;
  KORVEX_VERIFY(watcher.watch_sync_flags_size() < 2);
  for (int i = 0; i < watcher.watch_sync_flags_size(); ++i) {
    status = SyncFlagConfig(watcher.watch_sync_flags(i), Loops(kScalar));
    if (!status.ok()) {
      return Annotate(status, absl::StrCat("for sync watcher index ", i));
    }
  }
  return absl::OkStatus();
}

absl::Status VerifierChecks::SyncFlagOperation(
    const SyncFlagOperationProto& op) const {
  const int32_t flags = c_.sync_flags_per_tile;
  // This tests the chip configuration rather than the message: on a chip with more than 32 flags
  // or threads per tile, every operation fails here.
  KORVEX_VERIFY(flags <= 32 && c_.threads_per_tile <= 32);
  KORVEX_VERIFY(op.flag_mask_size() == flags);
  KORVEX_VERIFY(op.flag_bank_mask_size() == DieListLength());
  KORVEX_VERIFY(op.has_flag_value());
  // A flag width of 16 allows values up to 65535. From 31 bits on the comparison is skipped.
  KORVEX_VERIFY(c_.sync_flag_bits >= 31 ||
                op.flag_value() <= (int64_t{1} << c_.sync_flag_bits) - 1);
  KORVEX_VERIFY(op.pipeline_mask_size() == c_.sync_wait_units);
  KORVEX_VERIFY(op.pipeline_bank_mask_size() == DieListLength());
  KORVEX_VERIFY(op.has_fence_bit_a() && op.has_fence_bit_b() &&
                op.has_fence_mode_a() && op.has_fence_mode_b());
  if (c_.virtual_channels) {
    KORVEX_VERIFY(op.virtual_channel_mask_size() == c_.virtual_channel_count);
    KORVEX_VERIFY(op.has_subscribe() && op.has_increment_global_token_a() &&
                  op.has_increment_global_token_b());
  }
  // The encoding writes exactly two token flags; a message without them
  // would be encoded from absent entries.
  KORVEX_VERIFY(op.token_flags_size() == 2);
  return absl::OkStatus();
}

absl::Status VerifierChecks::TileRegisterAccess(
    const TileRegisterAccessProto& access) const {
  KORVEX_VERIFY(access.register_count() != 0);
  // Trace registers are accepted only with direction 1 and have their own upper bound: 2 threads
  // per tile give 6 * 2 + 16 = 28, so the first register may be 0 to 27.
  if (access.trace_registers()) {
    KORVEX_VERIFY(access.direction() == 1);
    KORVEX_VERIFY(access.first_register() <
                  static_cast<uint32_t>(6 * c_.threads_per_tile + 16));
  } else {
    const uint32_t count = static_cast<uint32_t>(c_.tile_register_count);
    KORVEX_VERIFY(access.first_register() < count);
    KORVEX_VERIFY(access.register_count() <= count);
  }
  return absl::OkStatus();
}

absl::Status VerifierChecks::SplineCoefficients(
    const SplineCoefficientsProto& spline) const {
  const int32_t rows = c_.spline_segment_count;
  const int32_t words = c_.spline_coefficient_words;
  // The count is stored less two, so with 3 words the values 0 to 2 stand for 2 to 4 coefficients,
  // and 4 matches the words + 1 entries of an exact row.
  KORVEX_VERIFY(spline.has_coefficient_count_minus_two() &&
                spline.coefficient_count_minus_two() < words);
  KORVEX_VERIFY(spline.rows_size() == rows);
  for (const SplineCoefficientsField1Proto& row : spline.rows()) {
    if (c_.spline_rows_exact) {
      KORVEX_VERIFY(row.coefficients_size() == words + 1);
    } else {
      KORVEX_VERIFY(row.coefficients_size() > 1);
    }
  }
  // Breakpoints lie between neighbouring rows, so there is one fewer: 8 rows need 7.
  KORVEX_VERIFY(spline.breakpoints_size() == rows - 1);
  KORVEX_VERIFY(spline.bank_enables_size() == DieListLength());
  return absl::OkStatus();
}

absl::Status VerifierChecks::Kind25(
    const InstructionKind25Proto& kind25) const {
  // The traversal is checked with the operand width and loop count of kGlobalIndex, with loop 0 as
  // the inner loop and no block range needed. An inactive traversal passes.
  KORVEX_VERIFY(kind25.has_traversal() && kind25.has_mode() &&
                kind25.mode() == 0);
  return TtuConfig(kGlobalIndex, kind25.traversal(), 0, false);
}

}  // namespace korvex::isa::internal
