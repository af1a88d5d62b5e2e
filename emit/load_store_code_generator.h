#ifndef KORVEX_EMIT_LOAD_STORE_CODE_GENERATOR_H_
#define KORVEX_EMIT_LOAD_STORE_CODE_GENERATOR_H_

// Scalar loads and stores at a known word address. The load and store
// slots take an immediate address of W bits (the register-index width plus
// the address-extension width, 13 on the embedded chip); a wider address
// goes through an address register. LegalizeAddresses repairs finished
// programs whose bundles carry an immediate address that is too wide.

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "config/chip_config.pb.h"
#include "emit/instruction_emitter.h"
#include "emit/register_allocator.h"
#include "isa/instruction.pb.h"

namespace korvex::emit {

class LoadStoreCodeGenerator {
 public:
  // The emitter and the allocator are required (fatal when null).
  LoadStoreCodeGenerator(int32_t register_index_width,
                         int32_t address_extension_width,
                         const InstructionEmitter* instruction_emitter,
                         RegisterAllocator* register_allocator);

  // Register `reg` := the word at `address` (through a temporary register
  // when the address does not fit the immediate).
  absl::Status Load(int32_t reg, int32_t address,
                    std::vector<isa::InstructionProto>& list);
  absl::Status Store(int32_t reg, int32_t address,
                     std::vector<isa::InstructionProto>& list);

  // Moves every too-wide immediate address of a load or store slot into a
  // fresh virtual register set just before its bundle (the load's first
  // when both need it). Jumps and loops spanning a move are adjusted; jumps
  // to the bundle land on its move. Programs without such an address are
  // left untouched.
  absl::Status LegalizeAddresses(std::vector<isa::InstructionProto>& program);

  // Whether the immediate `address` fits the slot.
  bool Fits(int64_t address) const;
  int32_t immediate_width() const {
    return register_index_width_ + address_extension_width_;
  }

 private:
  bool NeedsLegalizing(const isa::InstructionProto& instruction,
                       bool load) const;
  // Moves the bundle's too-wide immediate addresses into fresh virtual
  // registers (the load's first) and returns the moves that set them.
  absl::StatusOr<std::vector<isa::InstructionProto>> AddressMoves(
      isa::InstructionProto& bundle);

  int32_t register_index_width_;
  int32_t address_extension_width_;
  const InstructionEmitter* instruction_emitter_;
  RegisterAllocator* register_allocator_;
};

// The generator of the chip: the register-index width is the ceiling of
// log2 of the scalar registers, the extension width the scalar operand's
// high bits.
std::unique_ptr<LoadStoreCodeGenerator> MakeLoadStoreCodeGenerator(
    const ChipConfig& config, const InstructionEmitter* instruction_emitter,
    RegisterAllocator* register_allocator);

}  // namespace korvex::emit

#endif  // KORVEX_EMIT_LOAD_STORE_CODE_GENERATOR_H_
