#include "isa/instruction_list_fixups.h"

#include "support/check.h"

namespace korvex::isa {

void AdjustJumpsForInsertion(int32_t position, int32_t change,
                             InstructionProto* instructions, int32_t count) {
  for (int32_t i = 0; i < count; ++i) {
    InstructionProto& instruction = instructions[i];
    if (instruction.has_loop()) {
      LoopProto& loop = *instruction.mutable_loop();
      if (i <= position && i + loop.body_length() >= position) {
        loop.set_body_length(loop.body_length() + change);
      }
    } else if (instruction.has_jump()) {
      JumpProto& jump = *instruction.mutable_jump();
      KORVEX_CHECK(jump.relative() && jump.mode() == 0);
      const int32_t target = jump.target();
      const int32_t destination = i + target;
      if (target >= 0 && i <= position && position < destination) {
        jump.set_target(target + change);
      } else if (target < 0 && i > position && position >= destination) {
        jump.set_target(target - change);
      }
    }
  }
}

bool IsUpperFourOfEight(uint32_t code) {
  KORVEX_CHECK(code < 8);
  return (0xF0u >> code) & 1u;
}

}  // namespace korvex::isa
