#include "emit/hib_code_generator.h"

#include "absl/strings/str_cat.h"
#include "support/check.h"
#include "support/status_macros.h"

namespace korvex::emit {
namespace {

using isa::InstructionProto;

// Descriptor words.
constexpr uint32_t kAddressLow = 0;
constexpr uint32_t kAddressHigh = 1;
constexpr uint32_t kLength = 2;
constexpr uint32_t kKind = 3;

}  // namespace

HibCodeGenerator::HibCodeGenerator(
    const ChipConfig& config, int64_t general_limit, int64_t kind3_limit,
    const InstructionEmitter* instruction_emitter,
    RegisterAllocator* register_allocator,
    UnsignedCodeGenerator* unsigned_code_generator)
    : word_bytes_(config.scalar_core().alu_immediate_bits() / 8),
      general_limit_(general_limit),
      kind3_limit_(kind3_limit),
      granularity_(config.host_interface().transfer_width_bits() / 8),
      instruction_emitter_(
          CheckNotNull(instruction_emitter, "instruction_emitter")),
      register_allocator_(
          CheckNotNull(register_allocator, "register_allocator")),
      unsigned_code_generator_(
          CheckNotNull(unsigned_code_generator, "unsigned_code_generator")) {
  // Full chunks are one granule shorter than the limit.
  KORVEX_CHECK(granularity_ > 0 && general_limit_ > granularity_ &&
               kind3_limit_ > granularity_);
}

absl::Status HibCodeGenerator::Chunks(const std::string& name, int32_t kind,
                                      const RegisterPair& address,
                                      int64_t total,
                                      std::vector<InstructionProto>& list) {
  const int64_t limit =
      kind == kScalarMemoryKind ? kind3_limit_ : general_limit_;
  const int64_t chunk = limit - granularity_;
  int64_t remaining = total;
  while (remaining >= limit) {
    KORVEX_RETURN_IF_ERROR(DmaChunk(name, kind, address,
                                    static_cast<uint64_t>(total - remaining),
                                    static_cast<int32_t>(chunk), list));
    remaining -= chunk;
  }
  if (remaining > 0) {
    KORVEX_RETURN_IF_ERROR(DmaChunk(name, kind, address,
                                    static_cast<uint64_t>(total - remaining),
                                    static_cast<int32_t>(remaining), list));
  }
  return absl::OkStatus();
}

absl::Status HibCodeGenerator::Dma(const std::string& name, int32_t kind,
                                   const RegisterPair& address, int32_t length,
                                   std::vector<InstructionProto>& list) {
  if (KindHasNoLength(kind)) {
    KORVEX_CHECK(length == 0);
    return DmaChunk(name, kind, address, 0, 0, list);
  }
  return Chunks(name, kind, address, length, list);
}

absl::Status HibCodeGenerator::DmaChunk(const std::string& name, int32_t kind,
                                        const RegisterPair& address,
                                        uint64_t offset, int32_t length,
                                        std::vector<InstructionProto>& list) {
  const int32_t low = register_allocator_->AllocateScalar();
  const int32_t high = register_allocator_->AllocateScalar();
  const int32_t length_register = register_allocator_->AllocateScalar();
  const int32_t kind_register = register_allocator_->AllocateScalar();
  KORVEX_RETURN_IF_ERROR(unsigned_code_generator_->AddImmediate(
      absl::StrCat(name, "::dma"), {high, low}, address, offset, list));
  const InstructionEmitter& emitter = *instruction_emitter_;
  KORVEX_RETURN_IF_ERROR(
      emitter.StoreScalarKind5("", kAddressLow, low, list.emplace_back()));
  InstructionProto& second = list.emplace_back();
  KORVEX_RETURN_IF_ERROR(
      emitter.AluImmediate15("", length_register, length, second));
  KORVEX_RETURN_IF_ERROR(
      emitter.StoreScalarKind5("", kAddressHigh, high, second));
  InstructionProto& third = list.emplace_back();
  KORVEX_RETURN_IF_ERROR(
      emitter.AluImmediate15("", kind_register, kind, third));
  KORVEX_RETURN_IF_ERROR(
      emitter.StoreScalarKind5("", kLength, length_register, third));
  KORVEX_RETURN_IF_ERROR(
      emitter.StoreScalarKind5("", kKind, kind_register, list.emplace_back()));
  KORVEX_RETURN_IF_ERROR(emitter.StoreScalarKind6("", list.emplace_back()));
  for (int32_t reg : {low, high, length_register, kind_register}) {
    register_allocator_->FreeScalar(reg);
  }
  return absl::OkStatus();
}

absl::Status HibCodeGenerator::Transfer(const std::string& name,
                                        const model::ScalarMemoryBuffer& buffer,
                                        int32_t zero_words,
                                        const RegisterPair& address,
                                        std::vector<InstructionProto>& list) {
  const int64_t total = int64_t{buffer.Capacity()} * buffer.row_width +
                        int64_t{zero_words} * word_bytes_;
  KORVEX_RETURN_IF_ERROR(Chunks(name, kScalarMemoryKind, address, total, list));
  return ScalarLoopTransfer(buffer, zero_words, list);
}

// Every pushed word was loaded by an earlier bundle, so one load is in
// flight per register and n words leave memory in address order.
absl::Status HibCodeGenerator::ScalarLoopTransfer(
    const model::ScalarMemoryBuffer& buffer, int32_t zero_words,
    std::vector<InstructionProto>& list) {
  const InstructionEmitter& emitter = *instruction_emitter_;
  const int32_t rows = buffer.Capacity();
  if (rows > 0) {
    const int32_t a = register_allocator_->AllocateScalar();
    const int32_t b = register_allocator_->AllocateScalar();
    const int32_t c = register_allocator_->AllocateScalar();
    auto load = [&](int32_t reg, InstructionProto& bundle) {
      return emitter.LoadScalarPostIncrement("", reg, a, 1, bundle);
    };
    auto push = [&](int32_t reg, InstructionProto& bundle) {
      return emitter.StoreScalarKind4("", reg, bundle);
    };
    KORVEX_RETURN_IF_ERROR(
        emitter.AluImmediate15("", a, buffer.StartRow(), list.emplace_back()));
    if (rows >= 2) {
      KORVEX_RETURN_IF_ERROR(load(b, list.emplace_back()));
      KORVEX_RETURN_IF_ERROR(load(c, list.emplace_back()));
      if (rows >= 4) {
        KORVEX_RETURN_IF_ERROR(emitter.LoopInstruction("", (rows - 2) / 2, 2,
                                                       list.emplace_back()));
        InstructionProto& first = list.emplace_back();
        KORVEX_RETURN_IF_ERROR(push(b, first));
        KORVEX_RETURN_IF_ERROR(load(b, first));
        InstructionProto& second = list.emplace_back();
        KORVEX_RETURN_IF_ERROR(push(c, second));
        KORVEX_RETURN_IF_ERROR(load(c, second));
      }
      KORVEX_RETURN_IF_ERROR(push(b, list.emplace_back()));
      KORVEX_RETURN_IF_ERROR(push(c, list.emplace_back()));
    }
    if (rows % 2 == 1) {
      KORVEX_RETURN_IF_ERROR(load(b, list.emplace_back()));
      KORVEX_RETURN_IF_ERROR(push(b, list.emplace_back()));
    }
    for (int32_t reg : {a, b, c}) register_allocator_->FreeScalar(reg);
  }
  if (zero_words > 0) {
    const int32_t d = register_allocator_->AllocateScalar();
    KORVEX_RETURN_IF_ERROR(
        emitter.AluImmediate15("", d, 0, list.emplace_back()));
    KORVEX_RETURN_IF_ERROR(
        emitter.LoopInstruction("", zero_words, 1, list.emplace_back()));
    KORVEX_RETURN_IF_ERROR(
        emitter.StoreScalarKind4("", d, list.emplace_back()));
    register_allocator_->FreeScalar(d);
  }
  return absl::OkStatus();
}

}  // namespace korvex::emit
