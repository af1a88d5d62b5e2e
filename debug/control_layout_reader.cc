// Reading the common instruction header, the control instructions and the
// scalar bundle.

#include "absl/strings/str_cat.h"
#include "debug/decode_fault.h"
#include "debug/layout_reader.h"
#include "isa/instruction_queries.h"
#include "support/check.h"

namespace korvex::debug::internal {

void FailEnum(uint32_t value, const char* field) {
  DecodeFault(absl::StrCat("Decoded ", field, " ", value,
                           " is not a value of its field"));
}

LayoutReader::LayoutReader(const isa::InstructionFormat& format)
    : format_(format),
      config_(format.config()),
      pr_(isa::FieldWidth(format.config().predicate_register_count)),
      r_(isa::FieldWidth(format.config().scalar_register_count)),
      a_(isa::FieldWidth(format.instruction_memory_size())),
      t_(format.tile_count()) {}

template <typename MutablePredicate>
void LayoutReader::Predicate(InstructionBitReader& in,
                             MutablePredicate mutable_predicate) const {
  const bool present = in.ReadBit();
  const int32_t reg = static_cast<int32_t>(in.ReadBits(pr_));
  const bool polarity = in.ReadBit();
  // An absent predicate makes no message.
  if (present) {
    isa::PredicateProto& predicate = *mutable_predicate();
    predicate.set_register_(reg);
    predicate.set_polarity(polarity);
  }
}

void LayoutReader::LoadSlot(InstructionBitReader& in,
                            isa::LoadSlotProto& slot) const {
  const int32_t ih = config_.scalar_operand_high_bits;
  const uint32_t opcode = in.ReadBits(2);
  slot.set_opcode(static_cast<isa::LoadOpcode>(opcode));
  if (opcode == isa::LOAD_NONE) {
    in.Skip(2 * r_ + ih);
    return;
  }
  slot.set_destination_register(static_cast<int32_t>(in.ReadBits(r_)));
  const uint32_t low = in.ReadBits(r_);
  switch (opcode) {
    case isa::LOAD_ABSOLUTE:
      slot.set_absolute_address(low | (in.ReadBits(ih) << r_));
      return;
    case isa::LOAD_INDIRECT:
      slot.mutable_address()->set_base_register(static_cast<int32_t>(low));
      in.Skip(ih);
      return;
    default: {  // LOAD_POST_INCREMENT
      isa::ScalarMemoryAddressProto& address = *slot.mutable_address();
      address.set_base_register(static_cast<int32_t>(low));
      address.set_post_increment(in.ReadSigned(ih));
      return;
    }
  }
}

void LayoutReader::StoreSlot(InstructionBitReader& in,
                             isa::StoreSlotProto& slot) const {
  const int32_t ih = config_.scalar_operand_high_bits;
  const uint32_t opcode =
      in.ReadBits(isa::FieldWidth(config_.load_store_op_count));
  slot.set_opcode(CheckedEnum<isa::StoreOpcode>(
      opcode, isa::StoreOpcode_IsValid, "store opcode"));
  switch (opcode) {
    case isa::STORE_NONE:
    case isa::ISSUE_DESCRIPTOR:
      in.Skip(2 * r_ + ih);
      return;
    case isa::STORE_ABSOLUTE:
    case isa::STORE_DESCRIPTOR_WORD:
    case isa::STORE_KIND_7:
    case isa::TRACE_STORE_ABSOLUTE: {
      const uint32_t low = in.ReadBits(r_);
      slot.set_absolute_address(low | (in.ReadBits(ih) << r_));
      slot.set_source_register(static_cast<int32_t>(in.ReadBits(r_)));
      return;
    }
    case isa::STORE_INDIRECT:
      slot.mutable_address()->set_base_register(
          static_cast<int32_t>(in.ReadBits(r_)));
      in.Skip(ih);
      slot.set_source_register(static_cast<int32_t>(in.ReadBits(r_)));
      return;
    case isa::STORE_POST_INCREMENT:
    case isa::TRACE_STORE_POST_INCREMENT:
    case isa::STORE_KIND_9: {
      isa::ScalarMemoryAddressProto& address = *slot.mutable_address();
      address.set_base_register(static_cast<int32_t>(in.ReadBits(r_)));
      address.set_post_increment(in.ReadSigned(ih));
      if (opcode == isa::STORE_KIND_9) {
        in.Skip(r_);
      } else {
        slot.set_source_register(static_cast<int32_t>(in.ReadBits(r_)));
      }
      return;
    }
    case isa::STORE_STREAM_WORD:
      in.Skip(r_ + ih);
      slot.set_source_register(static_cast<int32_t>(in.ReadBits(r_)));
      return;
    default:
      // The encoder writes no other store opcode.
      DecodeFault(absl::StrCat("No encoding for store opcode ", opcode));
      return;
  }
}

void LayoutReader::AluSlot(InstructionBitReader& in,
                           isa::AluSlotProto& slot) const {
  const uint32_t opcode = in.ReadBits(config_.alu_opcode_bits);
  slot.set_opcode(CheckedEnum<isa::AluOpcode>(opcode, isa::AluOpcode_IsValid,
                                              "ALU opcode"));
  if (opcode == 0) {
    in.Skip(1 + 2 * r_ + config_.alu_immediate_bits);
    return;
  }
  const bool immediate = in.ReadBit();
  slot.set_y_is_immediate(immediate);
  slot.set_destination(static_cast<int32_t>(in.ReadBits(r_)));
  const int32_t x = static_cast<int32_t>(in.ReadBits(r_));
  if (!isa::AluOpcodeInClassB(static_cast<int32_t>(opcode))) {
    slot.set_x_register(x);
  }
  const int32_t bits = config_.alu_immediate_bits;
  if (immediate) {
    slot.set_y_immediate(bits <= 32 ? in.ReadSigned(bits)
                                    : static_cast<int32_t>(in.ReadWide(bits)));
  } else {
    slot.set_y_register(static_cast<int32_t>(in.ReadWide(bits)));
  }
}

void LayoutReader::EupSlot(InstructionBitReader& in,
                           isa::EupSlotProto& slot) const {
  const uint32_t opcode = in.ReadBits(3);
  slot.set_opcode(CheckedEnum<isa::EupOpcode>(opcode, isa::EupOpcode_IsValid,
                                              "EUP opcode"));
  if (opcode == 0) {
    in.Skip(2 * r_);
    return;
  }
  slot.set_destination_register(static_cast<int32_t>(in.ReadBits(r_)));
  slot.set_source_register(static_cast<int32_t>(in.ReadBits(r_)));
}

void LayoutReader::ScalarBundle(InstructionBitReader& in,
                                isa::ScalarBundleProto& bundle) const {
  // Slots with opcode 0 are empty: the encoder writes an absent slot so.
  // Their opcodes are looked at first, so that an empty slot makes no
  // message.
  const int32_t ih = config_.scalar_operand_high_bits;
  if (in.PeekBits(2) != 0) {
    LoadSlot(in, *bundle.mutable_load());
  } else {
    in.Skip(2 + 2 * r_ + ih);
  }
  const int32_t store_bits = isa::FieldWidth(config_.load_store_op_count);
  if (in.PeekBits(store_bits) != 0) {
    StoreSlot(in, *bundle.mutable_store());
  } else {
    in.Skip(store_bits + 2 * r_ + ih);
  }
  if (in.PeekBits(config_.alu_opcode_bits) != 0) {
    AluSlot(in, *bundle.mutable_alu());
  } else {
    in.Skip(config_.alu_opcode_bits + 1 + 2 * r_ + config_.alu_immediate_bits);
  }
  if (in.PeekBits(3) != 0) {
    EupSlot(in, *bundle.mutable_eup());
  } else {
    in.Skip(3 + 2 * r_);
  }
}

void LayoutReader::Instruction(InstructionBitReader& in,
                               isa::InstructionProto& out) const {
  Predicate(in, [&out] { return out.mutable_predicate(); });
  if (in.ReadBit()) out.set_header_bit(true);
  const uint32_t opcode = in.ReadBits(config_.opcode_bits);
  if (!isa::Opcode_IsValid(static_cast<int>(opcode))) {
    DecodeFault(absl::StrCat("Invalid opcode ", opcode));
    return;
  }
  const int32_t op = static_cast<int32_t>(opcode);
  if (op >= 1 && op <= 12) {
    TensorOperation(in, op, out);
    return;
  }
  if (op >= 15 && op <= 24) {
    Dma(in, op, out);
    return;
  }
  switch (op) {
    case 0:
      out.mutable_nop();
      return;
    case 25:
      SplineCoefficients(in, out);
      return;
    case 26:
      SyncFlagOperation(in, out);
      return;
    case 27:
      TileRegisterAccess(in, out);
      return;
    case 28:
      Kind25(in, out);
      return;
    case 32:
      ScalarBundle(in, *out.mutable_scalar_bundle());
      return;
    case 33: {
      isa::HaltProto& halt = *out.mutable_halt();
      halt.set_control_bit(in.ReadBit());
      halt.set_interrupt(in.ReadBit());
      halt.set_interrupt_code(static_cast<int32_t>(
          in.ReadBits(isa::FieldWidth(config_.halt_operand_count))));
      halt.set_program_end(in.ReadBit());
      return;
    }
    case 34: {
      isa::JumpProto& jump = *out.mutable_jump();
      Predicate(in, [&jump] { return jump.mutable_condition(); });
      const uint32_t target = in.ReadBits(a_ + 1);
      const bool mode = in.ReadBit();
      const bool relative = in.ReadBit();
      jump.set_mode(mode ? isa::JUMP_MODE_1 : isa::JUMP_MODE_0);
      // Only a relative target of mode 0 counts backwards.
      jump.set_target(!mode && relative
                          ? InstructionBitReader::SignExtend(target, a_ + 1)
                          : static_cast<int32_t>(target));
      jump.set_relative(relative);
      jump.set_extra_flag(in.ReadBit());
      return;
    }
    case 35:
      out.mutable_loop()->set_iterations(static_cast<int32_t>(in.ReadBits(16)));
      out.mutable_loop()->set_body_length(
          static_cast<int32_t>(in.ReadBits(a_)));
      return;
    case 36:
      GlobalSyncToken(in, *out.mutable_global_sync_token());
      return;
    case 37:
      SyncWatcher(in, *out.mutable_sync_watcher());
      return;
    case 38:
      Infeed(in, *out.mutable_infeed());
      return;
    case 39:
      Outfeed(in, *out.mutable_outfeed());
      return;
    case 40:
      out.mutable_kind_37()->set_code(static_cast<int32_t>(
          in.ReadBits(isa::FieldWidth(config_.halt_operand_count))));
      return;
    case 62:
      out.mutable_load_program()->set_address(
          static_cast<int32_t>(in.ReadBits(a_)));
      out.mutable_load_program()->set_length(
          static_cast<int32_t>(in.ReadBits(a_ + 1)));
      return;
    case 63:
      out.mutable_execute()->set_address(static_cast<int32_t>(in.ReadBits(a_)));
      out.mutable_execute()->set_use_address(in.ReadBit());
      return;
    default:
      DecodeFault(absl::StrCat("No layout for opcode ", opcode));
      return;
  }
}

}  // namespace korvex::debug::internal
