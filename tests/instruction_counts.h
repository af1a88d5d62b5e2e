#ifndef KORVEX_TESTS_INSTRUCTION_COUNTS_H_
#define KORVEX_TESTS_INSTRUCTION_COUNTS_H_

// How many instructions of a program carry a name: the end-to-end tests
// count transfers ("::RingToWide", "::HostToScalarCore" ...) to tell which
// roads a compile took.

#include <string>
#include <vector>

#include "isa/instruction.pb.h"

namespace korvex::testing {

inline int CountNamed(const std::vector<isa::InstructionProto>& program,
                      const std::string& name) {
  int count = 0;
  for (const isa::InstructionProto& instruction : program) {
    if (instruction.name() == name) ++count;
  }
  return count;
}

}  // namespace korvex::testing

#endif  // KORVEX_TESTS_INSTRUCTION_COUNTS_H_
