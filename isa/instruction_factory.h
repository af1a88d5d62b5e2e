#ifndef KORVEX_ISA_INSTRUCTION_FACTORY_H_
#define KORVEX_ISA_INSTRUCTION_FACTORY_H_

#include <cstdint>
#include <memory>

#include "config/chip_config.pb.h"
#include "isa/instruction.pb.h"
#include "isa/instruction_format.h"

namespace korvex::isa {

// Complete default instructions, one per valid opcode: every sub-message
// present, every list filled to the length the chip configuration implies,
// every value fixed. The decoder learns each opcode's encoded length from
// them and the executable builder seeds programs with them, so each default
// verifies and encodes under the configuration it was made for.
class InstructionFactory {
 public:
  explicit InstructionFactory(const ChipConfig& chip);
  explicit InstructionFactory(std::shared_ptr<const InstructionFormat> format);

  // The default instruction of `opcode`; an opcode outside 0-12, 15-28,
  // 32-40, 62 and 63 is a broken contract.
  std::unique_ptr<InstructionProto> Create(int32_t opcode) const;

  const InstructionFormat& format() const { return *format_; }

 private:
  void TensorOperation(int32_t type, TensorOperationProto& op) const;
  void Dma(int32_t dma_opcode, int32_t channel, DmaInstructionProto& dma) const;

  std::shared_ptr<const InstructionFormat> format_;
};

}  // namespace korvex::isa

#endif  // KORVEX_ISA_INSTRUCTION_FACTORY_H_
