#ifndef KORVEX_CODEGEN_SUBGEN_HIB_CODE_GENERATORS_H_
#define KORVEX_CODEGEN_SUBGEN_HIB_CODE_GENERATORS_H_

// The two ways a host address known only at load time reaches a register
// pair: as the immediates of two moves that the loader patches, or as two
// words of a scalar-memory buffer that the loader fills and the program
// loads. Compiler option hib_mode chooses between them.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "config/chip_config.pb.h"
#include "emit/hib_code_generator.h"
#include "emit/instruction_emitter.h"
#include "emit/load_store_code_generator.h"
#include "emit/register_allocator.h"
#include "emit/scalar_memory_allocator.h"
#include "emit/unsigned_code_generator.h"
#include "isa/instruction.pb.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::codegen {

using emit::RegisterPair;

class ImmediateAddressHibCodeGenerator : public emit::HibCodeGenerator {
 public:
  using emit::HibCodeGenerator::HibCodeGenerator;

  // Two immediate moves of 0, low word first, each with the patch record
  // (the patch name only for kinds 1 and 2). The buffer name and slot are
  // not used.
  absl::Status LoadAddress(
      absl::string_view buffer_name, const RegisterPair& pair,
      int32_t patch_kind, int32_t value, absl::string_view patch_name,
      std::vector<isa::InstructionProto>& list,
      std::optional<model::ScalarMemoryBuffer>* buffer_slot) override;
};

class ScalarMemoryAddressHibCodeGenerator : public emit::HibCodeGenerator {
 public:
  // The load-store generator and the scalar-memory allocator are required
  // (fatal when null) besides the base's services.
  ScalarMemoryAddressHibCodeGenerator(
      const ChipConfig& config, int64_t general_limit, int64_t kind3_limit,
      const emit::InstructionEmitter* instruction_emitter,
      emit::RegisterAllocator* register_allocator,
      emit::UnsignedCodeGenerator* unsigned_code_generator,
      emit::LoadStoreCodeGenerator* load_store_code_generator,
      emit::ScalarMemoryAllocator* scalar_memory_allocator);

  // Takes (or finds again) the buffer `buffer_name` of 8 bytes in the top
  // pool, stores it in the slot (required) and loads the low word from its
  // first row and the high word from the next, each load with the patch
  // record (never a patch name). A full scalar memory is the allocator's
  // RESOURCE_EXHAUSTED status.
  absl::Status LoadAddress(
      absl::string_view buffer_name, const RegisterPair& pair,
      int32_t patch_kind, int32_t value, absl::string_view patch_name,
      std::vector<isa::InstructionProto>& list,
      std::optional<model::ScalarMemoryBuffer>* buffer_slot) override;

 private:
  emit::LoadStoreCodeGenerator* load_store_code_generator_;
  emit::ScalarMemoryAllocator* scalar_memory_allocator_;
};

}  // namespace korvex::codegen

#endif  // KORVEX_CODEGEN_SUBGEN_HIB_CODE_GENERATORS_H_
