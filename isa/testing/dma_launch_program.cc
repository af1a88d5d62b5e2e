#include "isa/testing/dma_launch_program.h"

#include "support/check.h"

namespace korvex::isa::testing {
namespace {

AluSlotProto* Alu(InstructionProto& bundle, AluOpcode opcode,
                  int32_t destination) {
  AluSlotProto* alu = bundle.mutable_scalar_bundle()->mutable_alu();
  alu->set_opcode(opcode);
  alu->set_destination(destination);
  return alu;
}

StoreSlotProto* Store(InstructionProto& bundle, StoreOpcode opcode) {
  StoreSlotProto* store = bundle.mutable_scalar_bundle()->mutable_store();
  store->set_opcode(opcode);
  return store;
}

}  // namespace

InstructionProto MoveImmediate(int32_t destination, int32_t value) {
  InstructionProto move;
  AluSlotProto* alu = Alu(move, ALU_MOVE, destination);
  alu->set_y_is_immediate(true);
  alu->set_y_immediate(value);
  return move;
}

InstructionProto StoreDescriptorField(int32_t field, int32_t source) {
  InstructionProto write;
  StoreSlotProto* store = Store(write, STORE_DESCRIPTOR_WORD);
  store->set_absolute_address(static_cast<uint32_t>(field));
  store->set_source_register(source);
  return write;
}

InstructionProto LaunchDma() {
  InstructionProto launch;
  Store(launch, ISSUE_DESCRIPTOR);
  return launch;
}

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
  InstructionProto size_and_offset = StoreDescriptorField(0, 2);
  AluSlotProto* size = Alu(size_and_offset, ALU_MOVE, 3);
  size->set_y_is_immediate(true);
  size->set_y_immediate(64);
  InstructionProto kind_and_high = StoreDescriptorField(1, 1);
  AluSlotProto* kind = Alu(kind_and_high, ALU_MOVE, 4);
  kind->set_y_is_immediate(true);
  kind->set_y_immediate(0);
  InstructionProto counter;
  AluSlotProto* add = Alu(counter, ALU_ADD, 5);
  add->set_y_is_immediate(true);
  add->set_x_register(5);
  add->set_y_immediate(1);

  for (int32_t g = 0; g < instructions / 8; ++g) {
    program.push_back(base);
    InstructionProto offset;
    AluSlotProto* alu = Alu(offset, ALU_ADD, 2);
    alu->set_y_is_immediate(true);
    alu->set_x_register(1);
    alu->set_y_immediate(64 * (g % 1024));
    program.push_back(offset);
    program.push_back(size_and_offset);
    program.push_back(kind_and_high);
    program.push_back(StoreDescriptorField(2, 3));
    program.push_back(StoreDescriptorField(3, 4));
    program.push_back(LaunchDma());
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
