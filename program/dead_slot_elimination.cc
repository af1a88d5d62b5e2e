#include "program/dead_slot_elimination.h"

#include <utility>

#include "isa/instruction_list_fixups.h"
#include "isa/instruction_queries.h"
#include "isa/instruction_text.h"
#include "program/resource_kind.h"
#include "support/check.h"
#include "support/logging.h"

namespace korvex::program {

DeadSlotElimination::DeadSlotElimination(
    std::vector<isa::InstructionProto>* instructions,
    std::set<int32_t> live_scalar, std::set<int32_t> live_predicate,
    std::set<int32_t> live_descriptor)
    : instructions_(KORVEX_CHECK_NOTNULL(instructions)),
      live_scalar_(std::move(live_scalar)),
      live_predicate_(std::move(live_predicate)),
      live_descriptor_(std::move(live_descriptor)) {
  // Each decision sees the liveness of the chunk after all earlier
  // removals; it is computed again only after a change. Walking backwards
  // keeps the indices below n valid after an erase.
  std::unique_ptr<tiles::InstructionLiveness> liveness;
  for (int32_t n = static_cast<int32_t>(instructions_->size()) - 1; n >= 0;
       --n) {
    if (liveness == nullptr) {
      liveness = std::make_unique<tiles::InstructionLiveness>(
          *instructions_, live_predicate_, live_scalar_, live_descriptor_);
    }
    bool emptied = false;
    if (!RemoveDeadSlots(n, *liveness, emptied)) continue;
    liveness.reset();
    if (emptied) EraseInstruction(n);
  }
}

bool DeadSlotElimination::RemoveDeadSlots(
    int32_t n, const tiles::InstructionLiveness& liveness, bool& emptied) {
  isa::InstructionProto& instruction = (*instructions_)[n];
  if (!instruction.has_scalar_bundle()) return false;
  isa::ScalarBundleProto& bundle = *instruction.mutable_scalar_bundle();
  const bool descriptor_store =
      bundle.has_store() &&
      bundle.store().opcode() == isa::STORE_DESCRIPTOR_WORD;
  if (!bundle.has_alu() && !bundle.has_eup() && !bundle.has_load() &&
      !descriptor_store) {
    return false;
  }
  auto live = [&](int kind, int32_t value) {
    return liveness.IsLiveAt(kind, n, value);
  };
  bool changed = false;
  if (bundle.has_alu()) {
    const isa::AluSlotProto& alu = bundle.alu();
    const int kind = isa::AluOpcodeInClassA(alu.opcode()) ? kPredicateRegister
                                                          : kScalarRegister;
    if (!live(kind, alu.destination())) {
      bundle.clear_alu();
      changed = true;
    }
  }
  if (bundle.has_eup() &&
      !live(kScalarRegister, bundle.eup().destination_register())) {
    bundle.clear_eup();
    changed = true;
  }
  if (bundle.has_load()) {
    const isa::LoadSlotProto& load = bundle.load();
    // Load opcode 3 also writes its address register.
    const bool keep =
        live(kScalarRegister, load.destination_register()) ||
        (load.opcode() == isa::LOAD_POST_INCREMENT && load.has_address() &&
         live(kScalarRegister, load.address().base_register()));
    if (!keep) {
      bundle.clear_load();
      changed = true;
    }
  }
  if (descriptor_store &&
      !live(kDescriptorField,
            bundle.store().location_case() ==
                    isa::StoreSlotProto::kAbsoluteAddress
                ? static_cast<int32_t>(bundle.store().absolute_address())
                : 0)) {
    bundle.clear_store();
    changed = true;
  }
  if (bundle.has_alu() || bundle.has_eup() || bundle.has_load() ||
      bundle.has_store()) {
    return changed;
  }
  KORVEX_VLOG(8) << "Removing empty bundle: "
                 << isa::InstructionText(instruction);
  instruction.clear_kind();
  emptied = true;
  return true;
}

void DeadSlotElimination::EraseInstruction(int32_t n) {
  std::vector<isa::InstructionProto>& chunk = *instructions_;
  if (chunk[n].kind_case() != isa::InstructionProto::KIND_NOT_SET) {
    Fatal("Erasing an instruction that still has a kind");
  }
  isa::AdjustJumpsForInsertion(n, -1, chunk.data(),
                               static_cast<int32_t>(chunk.size()));
  chunk.erase(chunk.begin() + n);
}

}  // namespace korvex::program
