#ifndef KORVEX_PROGRAM_IO_INSTRUCTION_GROUPING_H_
#define KORVEX_PROGRAM_IO_INSTRUCTION_GROUPING_H_

#include <vector>

#include "isa/instruction.pb.h"

// The scheduled lists of the input and output layers regrouped by
// instruction kind, so that the instructions of one kind issue together;
// the order inside each group is kept.

namespace korvex::program {

// Fences (sync-flag operations other than bump-ups), sync watchers, tensor
// operations, DMAs of type 5, DMAs of type 2, infeeds, then the rest.
void GroupInputLayerInstructions(std::vector<isa::InstructionProto>& list);

// DMAs of type 4, DMAs of type 1, outfeeds; anything else is fatal.
void GroupOutputLayerInstructions(std::vector<isa::InstructionProto>& list);

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_IO_INSTRUCTION_GROUPING_H_
