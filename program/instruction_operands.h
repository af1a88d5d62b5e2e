#ifndef KORVEX_PROGRAM_INSTRUCTION_OPERANDS_H_
#define KORVEX_PROGRAM_INSTRUCTION_OPERANDS_H_

#include <vector>

#include "absl/status/status.h"
#include "config/chip_config.pb.h"
#include "emit/system_config.h"
#include "isa/instruction.pb.h"

namespace korvex::program {

// Completes every instruction of a scheduled list into its final operand
// encoding with the operand builder: tensor operations and DMAs get their
// streams and tile control, sync-flag operations and global tokens their
// lists, sync watchers, infeeds and outfeeds their traversals padded to the
// chip's loop count. A scheduled list holds only those seven kinds; any
// other is a broken contract (fatal). A failing stream comes back as the
// builder's status, with the instruction's name in front.
absl::Status BuildInstructionOperands(
    const ChipConfig* config, const emit::SystemConfig& system,
    std::vector<isa::InstructionProto>& instructions);

}  // namespace korvex::program

#endif  // KORVEX_PROGRAM_INSTRUCTION_OPERANDS_H_
