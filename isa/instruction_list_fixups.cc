#include "isa/instruction_list_fixups.h"

#include <algorithm>
#include <utility>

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

void InsertInstructionsAfter(std::vector<Insertion> insertions,
                             std::vector<InstructionProto>& program) {
  if (insertions.empty()) return;
  const int64_t n = static_cast<int64_t>(program.size());
  // inserted_before[k]: the instructions inserted after positions below k.
  std::vector<int64_t> inserted_before(n + 1, 0);
  int64_t previous = -1;
  for (const Insertion& insertion : insertions) {
    KORVEX_CHECK(insertion.position > previous && insertion.position < n);
    inserted_before[insertion.position + 1] +=
        static_cast<int64_t>(insertion.instructions.size());
    previous = insertion.position;
  }
  for (int64_t k = 1; k <= n; ++k) inserted_before[k] += inserted_before[k - 1];
  auto before = [&](int64_t k) {
    return inserted_before[std::clamp<int64_t>(k, 0, n)];
  };

  for (int64_t j = 0; j < n; ++j) {
    InstructionProto& instruction = program[j];
    if (instruction.has_loop()) {
      LoopProto& loop = *instruction.mutable_loop();
      const int64_t length = loop.body_length();
      // Insertions after j up to the body's last instruction, j + length.
      const int64_t grown =
          length >= 0 ? before(j + length + 1) - before(j) : 0;
      if (grown != 0)
        loop.set_body_length(static_cast<int32_t>(length + grown));
    } else if (instruction.has_jump()) {
      JumpProto& jump = *instruction.mutable_jump();
      KORVEX_CHECK(jump.relative() && jump.mode() == 0);
      const int64_t offset = jump.target();
      const int64_t target = j + offset;
      // A forward jump grows by the insertions after j and before its
      // target, a backward one by those after its target and before j.
      const int64_t shift = before(target) - before(j);
      if (shift != 0) jump.set_target(static_cast<int32_t>(offset + shift));
    }
  }

  std::vector<InstructionProto> result;
  result.reserve(n + inserted_before[n]);
  size_t next = 0;
  for (int64_t i = 0; i < n; ++i) {
    result.push_back(std::move(program[i]));
    if (next < insertions.size() && insertions[next].position == i) {
      for (InstructionProto& inserted : insertions[next].instructions) {
        result.push_back(std::move(inserted));
      }
      ++next;
    }
  }
  program.swap(result);
}

bool IsUpperFourOfEight(uint32_t code) {
  KORVEX_CHECK(code < 8);
  return (0xF0u >> code) & 1u;
}

}  // namespace korvex::isa
