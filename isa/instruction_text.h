#ifndef KORVEX_ISA_INSTRUCTION_TEXT_H_
#define KORVEX_ISA_INSTRUCTION_TEXT_H_

#include <string>

#include "isa/instruction.pb.h"

namespace korvex::isa {

// A short one-line text of an instruction for error messages and logs: its
// name, predicate, sequence number and kind with the kind's main operands,
// e.g. `name: "conv::loop" loop { iterations: 4 body_length: 12 }`. The lite
// runtime has no text format, so this is the form users see.
std::string InstructionText(const InstructionProto& instruction);

// A short text of a traversal stream: base address and loop limits/steps.
std::string TraversalText(const TtuConfigProto& traversal);

}  // namespace korvex::isa

#endif  // KORVEX_ISA_INSTRUCTION_TEXT_H_
