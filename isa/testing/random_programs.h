#ifndef KORVEX_ISA_TESTING_RANDOM_PROGRAMS_H_
#define KORVEX_ISA_TESTING_RANDOM_PROGRAMS_H_

// Random scalar-core programs for tests that hold a fast analysis to a
// plain one: nested loops, jumps both ways (some conditional, some to
// themselves), and scalar bundles that read and write a few registers,
// predicates and descriptor words, some of them predicated.

#include <cstdint>
#include <random>
#include <vector>

#include "isa/instruction.pb.h"
#include "isa/testing/instructions.h"

namespace korvex::isa::testing {

inline std::vector<InstructionProto> RandomScalarProgram(std::mt19937& random,
                                                         int32_t max_size) {
  auto pick = [&](int32_t low, int32_t high) {
    return std::uniform_int_distribution<int32_t>(low, high)(random);
  };
  const int32_t n = pick(1, max_size);
  std::vector<InstructionProto> program(n);
  std::vector<int32_t> body_ends = {n - 1};
  for (int32_t j = 0; j < n; ++j) {
    while (body_ends.size() > 1 && body_ends.back() < j) body_ends.pop_back();
    const int32_t choice = pick(0, 11);
    InstructionProto& instruction = program[j];
    if (choice == 0 && j < body_ends.back()) {
      const int32_t length = pick(0, body_ends.back() - j);
      instruction = LoopInstruction(length);
      body_ends.push_back(j + length);
      continue;
    }
    if (choice == 1) {
      const int32_t target = pick(0, n - 1);
      instruction = JumpInstruction(target - j, target % 2 == 0);
      continue;
    }
    switch (choice) {
      case 2:
        instruction = MoveImmediate(pick(0, 5), pick(0, 64));
        break;
      case 3:
        instruction = MoveRegister(pick(0, 5), pick(0, 5));
        break;
      case 4:
      case 5:
        instruction =
            AluInstruction(ALU_ADD, pick(0, 5), pick(0, 5), pick(0, 5));
        break;
      case 6:
        // Writes a predicate register.
        instruction =
            AluInstruction(ALU_LESS, pick(1, 3), pick(0, 5), pick(0, 5));
        break;
      case 7:
        instruction = LoadInstruction(pick(0, 5));
        break;
      case 8:
        instruction = DescriptorWordStore(pick(0, 3), pick(0, 5));
        break;
      case 9:
        instruction = DescriptorIssue();
        break;
      default:
        instruction = NopInstruction();
        break;
    }
    if (instruction.has_scalar_bundle() && pick(0, 3) == 0) {
      instruction = Predicated(instruction, pick(1, 3));
    }
  }
  return program;
}

// Turns about one in `one_in` instructions, never the first or the last,
// into loops whose body ends before them (the flow graph's edge from the
// body's end then runs forward, past the loop).
inline void AddLoopsEndingBefore(std::mt19937& random, int32_t one_in,
                                 std::vector<InstructionProto>& program) {
  const int32_t n = static_cast<int32_t>(program.size());
  for (int32_t j = 1; j + 1 < n; ++j) {
    if (std::uniform_int_distribution<int32_t>(1, one_in)(random) == 1) {
      program[j] = LoopInstruction(
          -std::uniform_int_distribution<int32_t>(1, j)(random));
    }
  }
}

}  // namespace korvex::isa::testing

#endif  // KORVEX_ISA_TESTING_RANDOM_PROGRAMS_H_
