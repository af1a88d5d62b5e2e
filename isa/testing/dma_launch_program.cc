/*
 * Prepares the instructions that are the same in each launch once, then copies them into every
 * group of eight, so only the offset addition is built per group. A load-program instruction goes
 * in front, and a halt and an execute follow the last group.
 */
#include "isa/testing/dma_launch_program.h"

#include "isa/testing/instructions.h"
#include "support/check.h"

namespace korvex::isa::testing {
namespace {

// Adds an ALU slot to a bundle that may already hold a store; the returned pointer points into
// that bundle.
AluSlotProto* Alu(InstructionProto& bundle, AluOpcode opcode,
                  int32_t destination) {
  AluSlotProto* alu = bundle.mutable_scalar_bundle()->mutable_alu();
  alu->set_opcode(opcode);
  alu->set_destination(destination);
  return alu;
}

}  // namespace

std::vector<InstructionProto> DmaLaunchProgram(int32_t instructions) {
  KORVEX_CHECK(instructions % 8 == 0);
  std::vector<InstructionProto> program;
  program.reserve(instructions + 3);
  InstructionProto load;
  load.mutable_load_program()->set_address(0);
  load.mutable_load_program()->set_length(0);
  program.push_back(load);

  InstructionProto base = MoveImmediate(1, 0);
  InstructionField200Proto* link = base.mutable_patch();
  link->set_kind(PATCH_KIND_1);
  link->set_name("weights");
  link->set_part(PATCH_PART_1);
  // Register 2 goes to word 0 while the ALU puts 64 in register 3, which the later word 2 store
  // reads.
  InstructionProto size_and_offset = DescriptorWordStore(0, 2);
  AluSlotProto* size = Alu(size_and_offset, ALU_MOVE, 3);
  size->set_y_is_immediate(true);
  size->set_y_immediate(64);
  // Likewise, register 1 goes to word 1 while register 4 is set for word 3.
  InstructionProto kind_and_high = DescriptorWordStore(1, 1);
  AluSlotProto* kind = Alu(kind_and_high, ALU_MOVE, 4);
  kind->set_y_is_immediate(true);
  kind->set_y_immediate(0);
  const InstructionProto counter = AluInstruction(ALU_ADD, 5, 5, 1, true);

  for (int32_t g = 0; g < instructions / 8; ++g) {
    program.push_back(base);
    // Launch 1023 adds 65472 and launch 1024 wraps back to 0.
    program.push_back(AluInstruction(ALU_ADD, 2, 1, 64 * (g % 1024), true));
    program.push_back(size_and_offset);
    program.push_back(kind_and_high);
    program.push_back(DescriptorWordStore(2, 3));
    program.push_back(DescriptorWordStore(3, 4));
    program.push_back(DescriptorIssue());
    program.push_back(counter);
  }
  InstructionProto halt;
  halt.mutable_halt()->set_control_bit(false);
  halt.mutable_halt()->set_interrupt(false);
  halt.mutable_halt()->set_interrupt_code(0);
  halt.mutable_halt()->set_program_end(true);
  program.push_back(halt);
  InstructionProto execute;
  execute.mutable_execute()->set_address(0);
  execute.mutable_execute()->set_use_address(true);
  program.push_back(execute);
  return program;
}

}  // namespace korvex::isa::testing
