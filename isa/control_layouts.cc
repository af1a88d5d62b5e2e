// Bit layouts of the common instruction header, the control instructions
// and the scalar bundle.

#include "absl/strings/str_cat.h"
#include "isa/encoding_layouts.h"
#include "isa/instruction_queries.h"
#include "support/check.h"

namespace korvex::isa::internal {

LayoutWriter::LayoutWriter(const InstructionFormat& format, BitStream& stream)
    : format_(format),
      config_(format.config()),
      out_(stream),
      pr_(FieldWidth(format.config().predicate_register_count)),
      r_(FieldWidth(format.config().scalar_register_count)),
      a_(FieldWidth(format.instruction_memory_size())),
      t_(format.tile_count()) {}

void LayoutWriter::PredicatePart(bool present,
                                 const PredicateProto& predicate) {
  if (present) {
    out_.AppendBit(true);
    out_.Append(predicate.register_(), pr_);
    out_.AppendBit(predicate.polarity());
  } else {
    out_.AppendZeros(pr_ + 2);
  }
}

void LayoutWriter::Instruction(const InstructionProto& instruction) {
  PredicatePart(instruction.has_predicate(), instruction.predicate());
  out_.AppendBit(instruction.header_bit());
  switch (instruction.kind_case()) {
    case InstructionProto::kNop:
      Opcode(0);
      return;
    case InstructionProto::kLoadProgram:
      Opcode(62);
      out_.Append(instruction.load_program().address(), a_);
      out_.Append(instruction.load_program().length(), a_ + 1);
      return;
    case InstructionProto::kExecute:
      Opcode(63);
      out_.Append(instruction.execute().address(), a_);
      out_.AppendBit(instruction.execute().use_address());
      return;
    case InstructionProto::kHalt: {
      const HaltProto& halt = instruction.halt();
      Opcode(33);
      out_.AppendBit(halt.control_bit());
      out_.AppendBit(halt.interrupt());
      out_.Append(halt.interrupt_code(),
                  FieldWidth(config_.halt_operand_count));
      out_.AppendBit(halt.program_end());
      return;
    }
    case InstructionProto::kKind37:
      Opcode(40);
      out_.Append(instruction.kind_37().code(),
                  FieldWidth(config_.halt_operand_count));
      return;
    case InstructionProto::kLoop:
      Opcode(35);
      out_.Append(instruction.loop().iterations(), 16);
      out_.Append(instruction.loop().body_length(), a_);
      return;
    case InstructionProto::kJump: {
      const JumpProto& jump = instruction.jump();
      Opcode(34);
      PredicatePart(jump.has_condition(), jump.condition());
      out_.AppendMasked(static_cast<uint32_t>(jump.target()), a_ + 1);
      out_.AppendBit(jump.mode() == 1);
      out_.AppendBit(jump.relative());
      out_.AppendBit(jump.extra_flag());
      return;
    }
    case InstructionProto::kScalarBundle:
      Opcode(32);
      ScalarBundle(instruction.scalar_bundle());
      return;
    case InstructionProto::kTensorOperation:
      TensorOperation(instruction);
      return;
    case InstructionProto::kDma:
      Dma(instruction);
      return;
    case InstructionProto::kSplineCoefficients:
      SplineCoefficients(instruction);
      return;
    case InstructionProto::kSyncFlagOperation:
      SyncFlagOperation(instruction);
      return;
    case InstructionProto::kTileRegisterAccess:
      TileRegisterAccess(instruction);
      return;
    case InstructionProto::kKind25:
      Kind25(instruction);
      return;
    case InstructionProto::kGlobalSyncToken:
      Opcode(36);
      GlobalSyncToken(instruction.global_sync_token());
      return;
    case InstructionProto::kSyncWatcher:
      Opcode(37);
      SyncWatcher(instruction.sync_watcher());
      return;
    case InstructionProto::kInfeed:
      Opcode(38);
      Infeed(instruction.infeed());
      return;
    case InstructionProto::kOutfeed:
      Opcode(39);
      Outfeed(instruction.outfeed());
      return;
    case InstructionProto::KIND_NOT_SET:
      Fatal("Encoding an instruction without a kind");
  }
}

void LayoutWriter::ScalarBundle(const ScalarBundleProto& bundle) {
  LoadSlot(bundle.load());
  StoreSlot(bundle.store());
  AluSlot(bundle.alu());
  EupSlot(bundle.eup());
}

void LayoutWriter::LoadSlot(const LoadSlotProto& slot) {
  const int32_t ih = config_.scalar_operand_high_bits;
  const uint32_t absolute =
      slot.location_case() == LoadSlotProto::kAbsoluteAddress
          ? slot.absolute_address()
          : 0;
  const ScalarMemoryAddressProto& address = slot.address();
  switch (slot.opcode()) {
    case LOAD_NONE:
      out_.AppendZeros(2 + 2 * r_ + ih);
      return;
    case LOAD_ABSOLUTE:
      out_.Append(1, 2);
      out_.Append(slot.destination_register(), r_);
      out_.Append(absolute & ((1u << r_) - 1), r_);
      out_.Append(absolute >> r_, ih);
      return;
    case LOAD_INDIRECT:
      out_.Append(2, 2);
      out_.Append(slot.destination_register(), r_);
      out_.Append(address.base_register(), r_);
      out_.AppendZeros(ih);
      return;
    case LOAD_POST_INCREMENT:
      out_.Append(3, 2);
      out_.Append(slot.destination_register(), r_);
      out_.Append(address.base_register(), r_);
      out_.AppendMasked(static_cast<uint32_t>(address.post_increment()), ih);
      return;
  }
  Fatal(absl::StrCat("No encoding for load opcode ", slot.opcode()));
}

void LayoutWriter::StoreSlot(const StoreSlotProto& slot) {
  const int32_t ih = config_.scalar_operand_high_bits;
  out_.Append(slot.opcode(), FieldWidth(config_.load_store_op_count));
  const uint32_t absolute =
      slot.location_case() == StoreSlotProto::kAbsoluteAddress
          ? slot.absolute_address()
          : 0;
  const ScalarMemoryAddressProto& address = slot.address();
  switch (slot.opcode()) {
    case STORE_NONE:
    case ISSUE_DESCRIPTOR:
      out_.AppendZeros(2 * r_ + ih);
      return;
    case STORE_ABSOLUTE:
    case STORE_DESCRIPTOR_WORD:
    case STORE_KIND_7:
    case TRACE_STORE_ABSOLUTE:
      out_.Append(absolute & ((1u << r_) - 1), r_);
      out_.Append(absolute >> r_, ih);
      out_.Append(slot.source_register(), r_);
      return;
    case STORE_INDIRECT:
      out_.Append(address.base_register(), r_);
      out_.AppendZeros(ih);
      out_.Append(slot.source_register(), r_);
      return;
    case STORE_POST_INCREMENT:
    case TRACE_STORE_POST_INCREMENT:
      out_.Append(address.base_register(), r_);
      out_.AppendMasked(static_cast<uint32_t>(address.post_increment()), ih);
      out_.Append(slot.source_register(), r_);
      return;
    case STORE_STREAM_WORD:
      out_.AppendZeros(r_ + ih);
      out_.Append(slot.source_register(), r_);
      return;
    case STORE_KIND_9:
      out_.Append(address.base_register(), r_);
      out_.AppendMasked(static_cast<uint32_t>(address.post_increment()), ih);
      out_.AppendZeros(r_);
      return;
    case STORE_KIND_8:
      break;
  }
  Fatal(absl::StrCat("No encoding for store opcode ", slot.opcode()));
}

void LayoutWriter::AluSlot(const AluSlotProto& slot) {
  const int32_t opcode = slot.opcode();
  out_.Append(opcode, config_.alu_opcode_bits);
  if (opcode == 0) {
    out_.AppendZeros(1 + 2 * r_ + config_.alu_immediate_bits);
    return;
  }
  out_.AppendBit(slot.y_is_immediate());
  out_.Append(slot.destination(), r_);
  out_.Append(AluOpcodeInClassB(opcode) ? 0 : slot.x_register(), r_);
  int32_t source = 0;
  if (slot.y_is_immediate()) {
    if (slot.y_case() == AluSlotProto::kYImmediate) source = slot.y_immediate();
  } else if (slot.y_case() == AluSlotProto::kYRegister) {
    source = slot.y_register();
  }
  out_.AppendMasked(static_cast<uint32_t>(source), config_.alu_immediate_bits);
}

void LayoutWriter::EupSlot(const EupSlotProto& slot) {
  out_.Append(slot.opcode(), 3);
  if (slot.opcode() == 0) {
    out_.AppendZeros(2 * r_);
    return;
  }
  out_.Append(slot.destination_register(), r_);
  out_.Append(slot.source_register(), r_);
}

}  // namespace korvex::isa::internal
