/*
 * Builds a program from a few factory defaults, created once and copied in a fixed 20-step
 * pattern, so equal arguments give the same mix.
 */
#include "isa/testing/mixed_program.h"

#include "isa/instruction_factory.h"

namespace korvex::isa::testing {

std::vector<InstructionProto> MixedProgram(const ChipConfig& chip,
                                           int32_t instructions) {
  InstructionFactory factory(chip);
  // Each result is dereferenced unchecked, so the factory must be able to create these kinds for
  // the given chip.
  const InstructionProto bundle = *factory.Create(32);
  const InstructionProto dma = *factory.Create(15);
  const InstructionProto tensor = *factory.Create(1);
  const InstructionProto fence = *factory.Create(26);
  std::vector<InstructionProto> program;
  program.reserve(instructions + 2);
  program.push_back(*factory.Create(62));
  for (int32_t i = 0; i < instructions - 1; ++i) {
    // Each full cycle gives 3 DMA, 3 tensor, 2 fence and 12 bundle instructions.
    switch (i % 20) {
      case 0:
      case 1:
      case 2:
        program.push_back(dma);
        break;
      case 3:
      case 4:
      case 5:
        program.push_back(tensor);
        break;
      case 6:
      case 7:
        program.push_back(fence);
        break;
      default:
        program.push_back(bundle);
    }
  }
  InstructionProto halt = *factory.Create(33);
  // Without a predicate the halt is unconditional.
  halt.clear_predicate();
  halt.mutable_halt()->set_control_bit(false);
  halt.mutable_halt()->set_interrupt(false);
  program.push_back(halt);
  program.push_back(*factory.Create(63));
  return program;
}

}  // namespace korvex::isa::testing
