#ifndef KORVEX_EMIT_HIB_CODE_GENERATOR_H_
#define KORVEX_EMIT_HIB_CODE_GENERATOR_H_

// Programs the chip's DMA engine from the scalar core: a 64-bit address in
// a register pair, a four-word descriptor (address low, address high,
// length, kind) and the issue that starts the transfer; long transfers are
// split into chunks. It can also stream the words of a scalar-memory buffer
// out after programming such a transfer.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/string_view.h"
#include "config/chip_config.pb.h"
#include "emit/instruction_emitter.h"
#include "emit/register_allocator.h"
#include "emit/unsigned_code_generator.h"
#include "isa/instruction.pb.h"
#include "model/shapes/memory_buffer.h"

namespace korvex::emit {

class HibCodeGenerator {
 public:
  // The DMA kind whose length has a limit of its own, and the kinds that
  // carry no length.
  static constexpr int32_t kScalarMemoryKind = 3;
  static bool KindHasNoLength(int32_t kind) { return kind >= 4 && kind <= 7; }

  // One DMA moves fewer than `general_limit` bytes (`kind3_limit` for kind
  // 3). The three generators are required (fatal when null).
  HibCodeGenerator(const ChipConfig& config, int64_t general_limit,
                   int64_t kind3_limit,
                   const InstructionEmitter* instruction_emitter,
                   RegisterAllocator* register_allocator,
                   UnsignedCodeGenerator* unsigned_code_generator);
  virtual ~HibCodeGenerator() = default;

  // Puts the host address of kind `patch_kind` (known only when the
  // executable is loaded) into the register pair: the instructions carry
  // patch records {kind, value unless kind 3, ...} for the loader to fill.
  // A variant that reads the address from scalar memory keeps it in a
  // buffer named `buffer_name` and hands that buffer back through
  // `buffer_slot` (then required); the other leaves both alone.
  virtual absl::Status LoadAddress(
      absl::string_view buffer_name, const RegisterPair& pair,
      int32_t patch_kind, int32_t value, absl::string_view patch_name,
      std::vector<isa::InstructionProto>& list,
      std::optional<model::ScalarMemoryBuffer>* buffer_slot) = 0;

  // A DMA of `length` bytes at the pair's address, in chunks that stay one
  // granule below the limit. Kinds 4 to 7 take length 0 only (fatal
  // otherwise).
  absl::Status Dma(const std::string& name, int32_t kind,
                   const RegisterPair& address, int32_t length,
                   std::vector<isa::InstructionProto>& list);
  // One descriptor: address + offset, length and kind.
  absl::Status DmaChunk(const std::string& name, int32_t kind,
                        const RegisterPair& address, uint64_t offset,
                        int32_t length,
                        std::vector<isa::InstructionProto>& list);
  // A kind-3 DMA of the buffer's words and `zero_words` zeros, then the
  // words themselves.
  absl::Status Transfer(const std::string& name,
                        const model::ScalarMemoryBuffer& buffer,
                        int32_t zero_words, const RegisterPair& address,
                        std::vector<isa::InstructionProto>& list);
  // Streams the buffer's words in address order, then `zero_words` zeros.
  absl::Status ScalarLoopTransfer(const model::ScalarMemoryBuffer& buffer,
                                  int32_t zero_words,
                                  std::vector<isa::InstructionProto>& list);

  int32_t word_bytes() const { return word_bytes_; }
  int64_t general_limit() const { return general_limit_; }
  int64_t kind3_limit() const { return kind3_limit_; }
  int32_t granularity() const { return granularity_; }

 protected:
  const InstructionEmitter& instruction_emitter() const {
    return *instruction_emitter_;
  }

 private:
  // Chunks covering `total` bytes from offset 0.
  absl::Status Chunks(const std::string& name, int32_t kind,
                      const RegisterPair& address, int64_t total,
                      std::vector<isa::InstructionProto>& list);

  int32_t word_bytes_;
  int64_t general_limit_;
  int64_t kind3_limit_;
  int32_t granularity_;
  const InstructionEmitter* instruction_emitter_;
  RegisterAllocator* register_allocator_;
  UnsignedCodeGenerator* unsigned_code_generator_;
};

}  // namespace korvex::emit

#endif  // KORVEX_EMIT_HIB_CODE_GENERATOR_H_
