// Bit layouts of the common instruction header, the control instructions
// and the scalar bundle.

#include "absl/strings/str_cat.h"
#include "isa/encoding_layouts.h"
#include "isa/instruction_queries.h"
#include "support/check.h"

namespace korvex::isa::internal {

// Writes an instruction as a predicate, a header bit and an opcode, followed by the fields of its
// kind. Instruction picks the layout; scalar bundles go through a FieldPacker and the control
// kinds straight into the stream, which is why the shared parts are templates over the sink.
// Register and address widths are computed once here from the format and used by all the layouts.
// Unused operands are written as zeros of the same width, so a bundle's length depends on the
// configuration and not on its contents.
LayoutWriter::LayoutWriter(const InstructionFormat& format, BitStream& stream)
    : format_(format),
      config_(format.config()),
      out_(stream),
      pr_(FieldWidth(format.config().predicate_register_count)),
      r_(FieldWidth(format.config().scalar_register_count)),
      a_(FieldWidth(format.instruction_memory_size())),
      t_(format.tile_count()) {}

// An absent predicate still takes its presence bit, register and polarity as zeros, so the fields
// after it keep their positions.
template <typename Sink>
ABSL_ATTRIBUTE_ALWAYS_INLINE void LayoutWriter::PredicatePart(
    Sink& out, bool present, const PredicateProto& predicate) {
  if (present) {
    out.AppendBit(true);
    out.Append(predicate.register_(), pr_);
    out.AppendBit(predicate.polarity());
  } else {
    out.AppendZeros(pr_ + 2);
  }
}

// Each opcode fills the same 2 + 2 * r_ + ih bits: opcode, destination, then a register-sized
// field and a high field whose meaning depends on the opcode.
template <typename Sink>
ABSL_ATTRIBUTE_ALWAYS_INLINE void LayoutWriter::LoadSlot(
    Sink& out, const LoadSlotProto& slot) {
  const int32_t ih = config_.scalar_operand_high_bits;
  // An address held in the other form of the location counts as absolute address 0.
  const uint32_t absolute =
      slot.location_case() == LoadSlotProto::kAbsoluteAddress
          ? slot.absolute_address()
          : 0;
  const ScalarMemoryAddressProto& address = slot.address();
  switch (slot.opcode()) {
    case LOAD_NONE:
      out.AppendZeros(2 + 2 * r_ + ih);
      return;
    case LOAD_ABSOLUTE:
      out.Append(1, 2);
      out.Append(slot.destination_register(), r_);
      // The address is split over the two operand fields, low part first. With r_ = 5, address 77
      // is written as 13 and then 2. An address that needs more than r_ + ih bits is fatal in the
      // second append.
      out.Append(absolute & ((1u << r_) - 1), r_);
      out.Append(absolute >> r_, ih);
      return;
    case LOAD_INDIRECT:
      out.Append(2, 2);
      out.Append(slot.destination_register(), r_);
      out.Append(address.base_register(), r_);
      out.AppendZeros(ih);
      return;
    case LOAD_POST_INCREMENT:
      out.Append(3, 2);
      out.Append(slot.destination_register(), r_);
      out.Append(address.base_register(), r_);
      // The cast of a negative increment sets the upper bits, which Append would reject; masking
      // keeps its two's complement form, so -1 becomes ih ones.
      out.AppendMasked(static_cast<uint32_t>(address.post_increment()), ih);
      return;
  }
  Fatal(absl::StrCat("No encoding for load opcode ", slot.opcode()));
}

// Differs from a load in its order: the address fields come first and the source register last.
// The opcode width follows from the configured number of load and store operations.
template <typename Sink>
ABSL_ATTRIBUTE_ALWAYS_INLINE void LayoutWriter::StoreSlot(
    Sink& out, const StoreSlotProto& slot) {
  const int32_t ih = config_.scalar_operand_high_bits;
  out.Append(slot.opcode(), FieldWidth(config_.load_store_op_count));
  const uint32_t absolute =
      slot.location_case() == StoreSlotProto::kAbsoluteAddress
          ? slot.absolute_address()
          : 0;
  const ScalarMemoryAddressProto& address = slot.address();
  switch (slot.opcode()) {
    case STORE_NONE:
    case ISSUE_DESCRIPTOR:
      // These opcodes write no operands, whatever the slot holds.
      out.AppendZeros(2 * r_ + ih);
      return;
    case STORE_ABSOLUTE:
    case STORE_DESCRIPTOR_WORD:
    case STORE_KIND_7:
    case TRACE_STORE_ABSOLUTE:
      out.Append(absolute & ((1u << r_) - 1), r_);
      out.Append(absolute >> r_, ih);
      out.Append(slot.source_register(), r_);
      return;
    case STORE_INDIRECT:
      out.Append(address.base_register(), r_);
      out.AppendZeros(ih);
      out.Append(slot.source_register(), r_);
      return;
    case STORE_POST_INCREMENT:
    case TRACE_STORE_POST_INCREMENT:
      out.Append(address.base_register(), r_);
      out.AppendMasked(static_cast<uint32_t>(address.post_increment()), ih);
      out.Append(slot.source_register(), r_);
      return;
    case STORE_STREAM_WORD:
      // The address fields are zero here; only the source register is written.
      out.AppendZeros(r_ + ih);
      out.Append(slot.source_register(), r_);
      return;
    case STORE_KIND_9:
      out.Append(address.base_register(), r_);
      out.AppendMasked(static_cast<uint32_t>(address.post_increment()), ih);
      // This opcode has an address and an increment but leaves the source register field zero.
      out.AppendZeros(r_);
      return;
    // Has no layout, so it leaves the switch for the fatal error, as does an opcode value without
    // a case.
    case STORE_KIND_8:
      break;
  }
  Fatal(absl::StrCat("No encoding for store opcode ", slot.opcode()));
}

template <typename Sink>
ABSL_ATTRIBUTE_ALWAYS_INLINE void LayoutWriter::AluSlot(
    Sink& out, const AluSlotProto& slot) {
  const int32_t opcode = slot.opcode();
  out.Append(opcode, config_.alu_opcode_bits);
  // Opcode 0 clears the remaining fields even if the slot has operands set.
  if (opcode == 0) {
    out.AppendZeros(1 + 2 * r_ + config_.alu_immediate_bits);
    return;
  }
  out.AppendBit(slot.y_is_immediate());
  out.Append(slot.destination(), r_);
  // Class B opcodes get a zero x field, whatever x register the slot names.
  out.Append(AluOpcodeInClassB(opcode) ? 0 : slot.x_register(), r_);
  // Stays 0 when the flag and the operand that is set disagree, for example an immediate flag with
  // only a register given.
  int32_t source = 0;
  if (slot.y_is_immediate()) {
    if (slot.y_case() == AluSlotProto::kYImmediate) source = slot.y_immediate();
  } else if (slot.y_case() == AluSlotProto::kYRegister) {
    source = slot.y_register();
  }
  // Register and immediate share one field of immediate width. Masking lets a negative immediate
  // through: with 8 bits, -3 is written as 253.
  out.AppendMasked(static_cast<uint32_t>(source), config_.alu_immediate_bits);
}

template <typename Sink>
ABSL_ATTRIBUTE_ALWAYS_INLINE void LayoutWriter::EupSlot(
    Sink& out, const EupSlotProto& slot) {
  out.Append(slot.opcode(), 3);
  if (slot.opcode() == 0) {
    out.AppendZeros(2 * r_);
    return;
  }
  out.Append(slot.destination_register(), r_);
  out.Append(slot.source_register(), r_);
}

template <typename Sink>
ABSL_ATTRIBUTE_ALWAYS_INLINE void LayoutWriter::ScalarBundle(
    Sink& out, const ScalarBundleProto& bundle) {
  // The slot order is part of the layout: load, store, ALU, then EUP.
  LoadSlot(out, bundle.load());
  StoreSlot(out, bundle.store());
  AluSlot(out, bundle.alu());
  EupSlot(out, bundle.eup());
}

// Appends one complete instruction at the stream's current end; a kind without a layout is fatal.
void LayoutWriter::Instruction(const InstructionProto& instruction) {
  if (instruction.kind_case() == InstructionProto::kScalarBundle) {
    // Most of a program is scalar-core bundles: their fields are gathered
    // in registers.
    FieldPacker out(out_);
    PredicatePart(out, instruction.has_predicate(), instruction.predicate());
    out.AppendBit(instruction.header_bit());
    // Opcode() would write to the stream itself, which must not happen while the packer is alive,
    // as its destructor overwrites the stream's pending bits.
    out.Append(32, config_.opcode_bits);
    ScalarBundle(out, instruction.scalar_bundle());
    return;
  }
  PredicatePart(out_, instruction.has_predicate(), instruction.predicate());
  out_.AppendBit(instruction.header_bit());
  switch (instruction.kind_case()) {
    case InstructionProto::kNop:
      Opcode(0);
      return;
    case InstructionProto::kLoadProgram:
      Opcode(62);
      out_.Append(instruction.load_program().address(), a_);
      // The extra bit lets the length exceed the largest address: with a_ = 10, addresses end at
      // 1023 but a length of 1024 still fits.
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
      // The number in the kind's name is not its opcode; 37 is written for the sync watcher below.
      Opcode(40);
      out_.Append(instruction.kind_37().code(),
                  FieldWidth(config_.halt_operand_count));
      return;
    case InstructionProto::kLoop:
      Opcode(35);
      // More than 65535 iterations do not fit and are fatal.
      out_.Append(instruction.loop().iterations(), 16);
      out_.Append(instruction.loop().body_length(), a_);
      return;
    case InstructionProto::kJump: {
      const JumpProto& jump = instruction.jump();
      Opcode(34);
      // The jump's own condition, separate from the predicate already written in the header.
      PredicatePart(out_, jump.has_condition(), jump.condition());
      // Masked so that a negative target keeps its two's complement form: with a_ = 10, -4 becomes
      // 2044 in 11 bits.
      out_.AppendMasked(static_cast<uint32_t>(jump.target()), a_ + 1);
      // Only mode 1 sets the bit; other modes are all written as 0.
      out_.AppendBit(jump.mode() == 1);
      out_.AppendBit(jump.relative());
      out_.AppendBit(jump.extra_flag());
      return;
    }
    case InstructionProto::kScalarBundle:
      Fatal("Scalar bundles are written above");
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
      // For this kind and the three after it, the opcode is written here and the method gets only
      // its own message; the six methods above receive the whole instruction instead.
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

}  // namespace korvex::isa::internal
