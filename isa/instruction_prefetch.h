#ifndef KORVEX_ISA_INSTRUCTION_PREFETCH_H_
#define KORVEX_ISA_INSTRUCTION_PREFETCH_H_

#include <cstddef>

#include "isa/instruction.pb.h"

// Walks over programs too large for the cache stall on every instruction
// they reach and on every part it points to. They ask for them some steps
// ahead instead; these only start the reads and change nothing.

namespace korvex::isa {

// Asks for the cache lines that hold `instruction` itself.
inline void PrefetchInstruction(const InstructionProto& instruction) {
  const char* lines = reinterpret_cast<const char*>(&instruction);
  for (size_t line = 0; line < sizeof(InstructionProto); line += 64) {
    __builtin_prefetch(lines + line);
  }
}

// Asks for the first line of `part`, a message held apart from its owner.
inline void PrefetchPart(const google::protobuf::MessageLite& part) {
  __builtin_prefetch(&part);
}

}  // namespace korvex::isa

#endif  // KORVEX_ISA_INSTRUCTION_PREFETCH_H_
