#include "emit/load_store_code_generator.h"

#include <iterator>
#include <utility>

#include "isa/instruction_list_fixups.h"
#include "isa/log2_ceiling.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::emit {
namespace {

using isa::InstructionProto;

constexpr int32_t kAbsoluteOpcode = 1;

// The slot's immediate address, 0 when it holds a register address.
template <typename Slot>
uint32_t ImmediateAddress(const Slot& slot) {
  return slot.has_absolute_address() ? slot.absolute_address() : 0;
}

}  // namespace

LoadStoreCodeGenerator::LoadStoreCodeGenerator(
    int32_t register_index_width, int32_t address_extension_width,
    const InstructionEmitter* instruction_emitter,
    RegisterAllocator* register_allocator)
    : register_index_width_(register_index_width),
      address_extension_width_(address_extension_width),
      instruction_emitter_(
          CheckNotNull(instruction_emitter, "instruction_emitter")),
      register_allocator_(
          CheckNotNull(register_allocator, "register_allocator")) {
  KORVEX_CHECK(immediate_width() >= 0 && immediate_width() < 32);
}

bool LoadStoreCodeGenerator::Fits(int64_t address) const {
  return address <= (int64_t{1} << immediate_width()) - 1;
}

absl::Status LoadStoreCodeGenerator::Load(int32_t reg, int32_t address,
                                          std::vector<InstructionProto>& list) {
  if (Fits(address)) {
    return instruction_emitter_->ScalarOperation1(
        "", reg, static_cast<uint32_t>(address), list.emplace_back());
  }
  const int32_t temporary = register_allocator_->AllocateScalar();
  KORVEX_RETURN_IF_ERROR(instruction_emitter_->AluImmediate15(
      "", temporary, address, list.emplace_back()));
  KORVEX_RETURN_IF_ERROR(instruction_emitter_->LoadScalar("", reg, temporary,
                                                          list.emplace_back()));
  register_allocator_->FreeScalar(temporary);
  return absl::OkStatus();
}

absl::Status LoadStoreCodeGenerator::Store(
    int32_t reg, int32_t address, std::vector<InstructionProto>& list) {
  if (Fits(address)) {
    return instruction_emitter_->StoreScalarDirect(
        "", static_cast<uint32_t>(address), reg, list.emplace_back());
  }
  const int32_t temporary = register_allocator_->AllocateScalar();
  KORVEX_RETURN_IF_ERROR(instruction_emitter_->AluImmediate15(
      "", temporary, address, list.emplace_back()));
  KORVEX_RETURN_IF_ERROR(instruction_emitter_->StoreScalar(
      "", temporary, reg, list.emplace_back()));
  register_allocator_->FreeScalar(temporary);
  return absl::OkStatus();
}

bool LoadStoreCodeGenerator::NeedsLegalizing(
    const InstructionProto& instruction, bool load) const {
  if (!instruction.has_scalar_bundle()) return false;
  const isa::ScalarBundleProto& bundle = instruction.scalar_bundle();
  if (load) {
    return bundle.has_load() && bundle.load().opcode() == kAbsoluteOpcode &&
           (ImmediateAddress(bundle.load()) >> immediate_width()) != 0;
  }
  return bundle.has_store() && bundle.store().opcode() == kAbsoluteOpcode &&
         (ImmediateAddress(bundle.store()) >> immediate_width()) != 0;
}

absl::StatusOr<std::vector<InstructionProto>>
LoadStoreCodeGenerator::AddressMoves(InstructionProto& bundle) {
  std::vector<InstructionProto> moves;
  isa::ScalarBundleProto& slots = *bundle.mutable_scalar_bundle();
  if (NeedsLegalizing(bundle, /*load=*/true)) {
    const int32_t address_register = register_allocator_->NextVirtualScalar();
    const isa::LoadSlotProto load = slots.load();
    slots.clear_load();
    KORVEX_RETURN_IF_ERROR(instruction_emitter_->AluImmediate15(
        "", address_register, static_cast<int32_t>(load.absolute_address()),
        moves.emplace_back()));
    KORVEX_RETURN_IF_ERROR(instruction_emitter_->LoadScalar(
        "", load.destination_register(), address_register, bundle));
  }
  if (NeedsLegalizing(bundle, /*load=*/false)) {
    const int32_t address_register = register_allocator_->NextVirtualScalar();
    const isa::StoreSlotProto store = slots.store();
    slots.clear_store();
    KORVEX_RETURN_IF_ERROR(instruction_emitter_->AluImmediate15(
        "", address_register, static_cast<int32_t>(store.absolute_address()),
        moves.emplace_back()));
    KORVEX_RETURN_IF_ERROR(instruction_emitter_->StoreScalar(
        "", address_register, store.source_register(), bundle));
  }
  if (bundle.has_patch()) {
    for (InstructionProto& move : moves) *move.mutable_patch() = bundle.patch();
  }
  return moves;
}

absl::Status LoadStoreCodeGenerator::LegalizeAddresses(
    std::vector<InstructionProto>& program) {
  int32_t count = 0;
  bool has_control_flow = false;
  for (const InstructionProto& instruction : program) {
    if (NeedsLegalizing(instruction, true) ||
        NeedsLegalizing(instruction, false)) {
      ++count;
    }
    has_control_flow |= instruction.has_jump() || instruction.has_loop();
  }
  if (count == 0) return absl::OkStatus();
  // Backwards, so that the indices still to visit stay valid (and the
  // virtual registers are numbered from the last bundle on).
  if (!has_control_flow) {
    // Nothing to adjust: one pass builds the program in reverse.
    std::vector<InstructionProto> reversed;
    reversed.reserve(program.size() + 2 * count);
    for (int32_t i = static_cast<int32_t>(program.size()) - 1; i >= 0; --i) {
      std::vector<InstructionProto> moves;
      if (NeedsLegalizing(program[i], true) ||
          NeedsLegalizing(program[i], false)) {
        KORVEX_ASSIGN_OR_RETURN(moves, AddressMoves(program[i]));
      }
      reversed.push_back(std::move(program[i]));
      for (auto move = moves.rbegin(); move != moves.rend(); ++move) {
        reversed.push_back(std::move(*move));
      }
    }
    program.assign(std::make_move_iterator(reversed.rbegin()),
                   std::make_move_iterator(reversed.rend()));
    return absl::OkStatus();
  }
  program.reserve(program.size() + 2 * count);
  for (int32_t i = static_cast<int32_t>(program.size()) - 1; i >= 0; --i) {
    if (!NeedsLegalizing(program[i], true) &&
        !NeedsLegalizing(program[i], false)) {
      continue;
    }
    KORVEX_ASSIGN_OR_RETURN(std::vector<InstructionProto> moves,
                            AddressMoves(program[i]));
    for (size_t m = 0; m < moves.size(); ++m) {
      // Each move belongs to the bundle: spans that reach past the bundle
      // grow, jumps to the bundle land on its first move.
      const int32_t bundle = i + static_cast<int32_t>(m);
      isa::AdjustJumpsForInsertion(bundle, 1, program.data(),
                                   static_cast<int32_t>(program.size()));
      program.insert(program.begin() + bundle, std::move(moves[m]));
    }
  }
  return absl::OkStatus();
}

std::unique_ptr<LoadStoreCodeGenerator> MakeLoadStoreCodeGenerator(
    const ChipConfig& config, const InstructionEmitter* instruction_emitter,
    RegisterAllocator* register_allocator) {
  return std::make_unique<LoadStoreCodeGenerator>(
      isa::Log2Ceiling(config.scalar_core().scalar_register_count()),
      config.load_store().scalar_operand_high_bits(), instruction_emitter,
      register_allocator);
}

}  // namespace korvex::emit
