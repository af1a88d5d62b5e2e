#ifndef KORVEX_ISA_INSTRUCTION_PREFETCH_H_
#define KORVEX_ISA_INSTRUCTION_PREFETCH_H_

#include <cstdint>

#include "isa/instruction.pb.h"

// Walks over programs too large for the cache stall on every instruction
// they reach and on every part it points to. They ask for them some steps
// ahead instead; these only start the reads and change nothing.

namespace korvex::isa {

// Asks for the cache lines that hold `instruction` itself, from the line of
// its first byte to that of its last (it need not start a line).
inline void PrefetchInstruction(const InstructionProto& instruction) {
  constexpr uintptr_t kLine = 64;
  const uintptr_t start = reinterpret_cast<uintptr_t>(&instruction);
  const uintptr_t last = start + sizeof(InstructionProto) - 1;
  for (uintptr_t line = start & ~(kLine - 1); line <= last; line += kLine) {
    __builtin_prefetch(reinterpret_cast<const void*>(line));
  }
}

// Asks for the first line of `part`, a message held apart from its owner.
inline void PrefetchPart(const google::protobuf::MessageLite& part) {
  __builtin_prefetch(&part);
}

}  // namespace korvex::isa

#endif  // KORVEX_ISA_INSTRUCTION_PREFETCH_H_
