/*
 * Emits the two instructions that bring a host address into a register pair, and attaches to each
 * a patch record naming the half it carries. Both LoadAddress variants walk the same low-then-high
 * list, append one instruction per half and pass it to AttachPatch; one emits moves of 0, the
 * other loads two rows of a named scalar-memory buffer. The second must allocate its buffer before
 * it emits, because the row numbers go into the loads.
 */
#include "codegen/subgen/hib_code_generators.h"

#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::codegen {
namespace {

// Indexes into a RegisterPair: the high word sits at 0, although the low word is emitted first.
constexpr int kHigh = 0;
constexpr int kLow = 1;
// The address kind of parameters, whose offset the loader does not take.
constexpr int32_t kParameterKind = 3;

// The patch record of one half (1 low, 2 high) of the address.
void AttachPatch(int32_t kind, int32_t value,
                 std::optional<absl::string_view> name, int32_t part,
                 isa::InstructionProto& instruction) {
  // An unknown kind is fatal here, before the cast to the enum.
  KORVEX_CHECK(isa::PatchKind_IsValid(kind));
  isa::InstructionField200Proto& patch = *instruction.mutable_patch();
  patch.set_kind(static_cast<isa::PatchKind>(kind));
  // Left unset rather than set to 0, so has_value() tells a kind without an offset from an offset
  // of 0.
  if (kind != kParameterKind) patch.set_value(value);
  if (name.has_value()) patch.set_name(std::string(*name));
  patch.set_part(static_cast<isa::PatchPart>(part));
}

}  // namespace

absl::Status ImmediateAddressHibCodeGenerator::LoadAddress(
    absl::string_view buffer_name, const RegisterPair& pair, int32_t patch_kind,
    int32_t value, absl::string_view patch_name,
    std::vector<isa::InstructionProto>& list,
    std::optional<model::ScalarMemoryBuffer>* buffer_slot) {
  (void)buffer_name;
  (void)buffer_slot;
  std::optional<absl::string_view> name;
  if (patch_kind == 1 || patch_kind == 2) name = patch_name;
  // Part 1 belongs to pair[1] and part 2 to pair[0]; exchanging one side alone would patch the
  // wrong half into a register.
  for (const auto& [part, reg] : {std::pair{1, pair[kLow]}, {2, pair[kHigh]}}) {
    isa::InstructionProto& move = list.emplace_back();
    KORVEX_RETURN_IF_ERROR(
        instruction_emitter().AluImmediate15("", reg, 0, move));
    AttachPatch(patch_kind, value, name, part, move);
  }
  return absl::OkStatus();
}

ScalarMemoryAddressHibCodeGenerator::ScalarMemoryAddressHibCodeGenerator(
    const ChipConfig& config, int64_t general_limit, int64_t kind3_limit,
    const emit::InstructionEmitter* instruction_emitter,
    emit::RegisterAllocator* register_allocator,
    emit::UnsignedCodeGenerator* unsigned_code_generator,
    emit::LoadStoreCodeGenerator* load_store_code_generator,
    emit::ScalarMemoryAllocator* scalar_memory_allocator)
    : emit::HibCodeGenerator(config, general_limit, kind3_limit,
                             instruction_emitter, register_allocator,
                             unsigned_code_generator),
      load_store_code_generator_(
          CheckNotNull(load_store_code_generator, "load_store_code_generator")),
      scalar_memory_allocator_(
          CheckNotNull(scalar_memory_allocator, "scalar_memory_allocator")) {}

absl::Status ScalarMemoryAddressHibCodeGenerator::LoadAddress(
    absl::string_view buffer_name, const RegisterPair& pair, int32_t patch_kind,
    int32_t value, absl::string_view patch_name,
    std::vector<isa::InstructionProto>& list,
    std::optional<model::ScalarMemoryBuffer>* buffer_slot) {
  (void)patch_name;
  CheckNotNull(buffer_slot, "buffer_slot");
  const int32_t row_width = scalar_memory_allocator_->row_width();
  KORVEX_CHECK(row_width > 0);
  // Rounds 8 bytes up to whole rows: a width of 4 gives 11 / 4 = 2. When the allocation fails, the
  // return comes before the slot is written.
  KORVEX_ASSIGN_OR_RETURN(model::ScalarMemoryBuffer buffer,
                          scalar_memory_allocator_->AllocateIn(
                              std::string(buffer_name),
                              (8 + row_width - 1) / row_width, emit::kTopPool));
  *buffer_slot = buffer;
  // The loop loads two rows, so a smaller buffer is fatal; a width of 8 would ask for only 15 / 8
  // = 1 row.
  KORVEX_CHECK(buffer.Capacity() >= 2);
  const int32_t base = buffer.StartRow();
  for (const auto& [part, reg] : {std::pair{1, pair[kLow]}, {2, pair[kHigh]}}) {
    isa::InstructionProto& load = list.emplace_back();
    // Parts count from 1, hence the - 1: with base 10, part 1 loads row 10 and part 2 loads row
    // 11.
    KORVEX_RETURN_IF_ERROR(instruction_emitter().ScalarOperation1(
        "", reg, static_cast<uint32_t>(base + part - 1), load));
    AttachPatch(patch_kind, value, std::nullopt, part, load);
  }
  return absl::OkStatus();
}

}  // namespace korvex::codegen
