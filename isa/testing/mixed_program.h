#ifndef KORVEX_ISA_TESTING_MIXED_PROGRAM_H_
#define KORVEX_ISA_TESTING_MIXED_PROGRAM_H_

#include <cstdint>
#include <vector>

#include "config/chip_config.pb.h"
#include "isa/instruction.pb.h"

namespace korvex::isa::testing {

// A framed program of `instructions` instructions (load-program and halt
// included, execute after them) in a code-generation-like mix of factory
// defaults: mostly scalar bundles, with DMA transfers, tensor operations
// and fences.
std::vector<InstructionProto> MixedProgram(const ChipConfig& chip,
                                           int32_t instructions);

}  // namespace korvex::isa::testing

#endif  // KORVEX_ISA_TESTING_MIXED_PROGRAM_H_
